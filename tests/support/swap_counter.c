// SPDX-License-Identifier: GPL-3.0-or-later
/* Preloaded into the program under test: counts its buffer swaps, one per
 * drawn frame, and keeps the count in the file named by DOVIMAR_SWAP_COUNT
 * (a number padded to 20 places, rewritten in place after every swap).
 * Swaps come from the main thread only. */
#define _GNU_SOURCE
#include <GL/glx.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

void glXSwapBuffers(Display* display, GLXDrawable drawable)
{
    static void (*realSwap)(Display*, GLXDrawable);
    static int countFile = -2;
    static unsigned long swaps;
    if (realSwap == NULL)
        realSwap = (void (*)(Display*, GLXDrawable))dlsym(RTLD_NEXT, "glXSwapBuffers");
    if (countFile == -2) {
        const char* path = getenv("DOVIMAR_SWAP_COUNT");
        countFile = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    }
    realSwap(display, drawable);
    swaps++;
    if (countFile >= 0) {
        char line[32];
        int length = snprintf(line, sizeof line, "%20lu\n", swaps);
        if (pwrite(countFile, line, (size_t)length, 0) != length)
            perror("swap_counter: pwrite");
    }
}

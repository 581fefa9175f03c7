// SPDX-License-Identifier: GPL-3.0-or-later
// The pictures of a video render beside the window's, for
// tests/video_frames_test.py: the video render runs in a child process with
// no X display (EGL), and every picture it hands to the encoder that the
// test asks for is written out; then this process opens the program's window
// under the test's X server, plays the same session offline with the
// window's idle cycle at the display's full rate, and takes what the X
// server shows in the window at the animation step each of those video
// frames shows.
//
// usage: video_frames SESSION FOLDER WIDTH HEIGHT FPS VIEW LIGHT START FRAME...
//   VIEW single, all or session; LIGHT 0 or 1; START seconds.
// Writes FOLDER/video-N.ppm and FOLDER/window-N.ppm for every FRAME N, and
// the video itself as FOLDER/video.mkv. Exit status 0 when all were written.
#include "app/setup.h"
#include "core/state.h"
#include "render/view.h"
#include "session/session_keeping.h"
#include "session/session_render.h"
#include "session/video_render.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static std::string folder;
static std::set<int64_t> wanted;   // video frames

// Rows come bottom first, as GL reads them; a PPM starts at the top.
static bool writePpm(const std::string& path, const uint8_t* rgb, int width, int height)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    fprintf(file, "P6\n%d %d\n255\n", width, height);
    for (int row = height - 1; row >= 0; row--)
        fwrite(rgb + 3 * static_cast<size_t>(row) * width, 1, 3 * static_cast<size_t>(width), file);
    return fclose(file) == 0;
}

static void keepVideoPicture(int64_t frame, const uint8_t* rgb, int width, int height)
{
    if (wanted.count(frame) != 0)
        writePpm(folder + "/video-" + std::to_string(frame) + ".ppm", rgb, width, height);
}

// What the X server shows in the window once the frame is swapped to it,
// as a screenshot takes it, rows from the bottom as GL reads them.
static bool windowPixels(int width, int height, std::vector<uint8_t>* rgb)
{
    glFinish();
    Display* display = glXGetCurrentDisplay();
    XSync(display, False);
    XImage* image = XGetImage(display, glXGetCurrentDrawable(), 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            shift++;
        }
        return static_cast<uint8_t>((pixel >> shift) & mask);
    };
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const unsigned long pixel = XGetPixel(image, x, y);
            uint8_t* at = rgb->data() + 3 * (static_cast<size_t>(height - 1 - y) * width + x);
            at[0] = channel(pixel, image->red_mask);
            at[1] = channel(pixel, image->green_mask);
            at[2] = channel(pixel, image->blue_mask);
        }
    XDestroyImage(image);
    return true;
}

int main(int argc, char** argv)
{
    if (argc < 10) {
        fprintf(stderr, "usage: %s SESSION FOLDER WIDTH HEIGHT FPS VIEW LIGHT START FRAME...\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string sessionPath = argv[1];
    folder = argv[2];
    const int width = atoi(argv[3]), height = atoi(argv[4]), fps = atoi(argv[5]);
    const std::string view = argv[6];
    const bool light = atoi(argv[7]) != 0;
    const double start = atof(argv[8]);
    for (int a = 9; a < argc; a++)
        wanted.insert(atoll(argv[a]));

    Session session;
    std::string sound;
    bool matched = false;
    if (!openSessionFile(sessionPath, &session, &sound, &matched) || !matched)
        return 1;

    // The video, as --render-video makes it with no X display.
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("DISPLAY");
        lightDrawing = light;
        VideoRenderSettings settings;
        settings.seconds = static_cast<double>(*wanted.rbegin() + 1) / fps;
        settings.out = folder + "/video.mkv";
        settings.width = width;
        settings.height = height;
        settings.fps = fps;
        settings.start = start;
        settings.view = view == "single" ? 1 : view == "all" ? 0 : -1;
        videoPictureSeen = keepVideoPicture;
        _exit(renderSessionVideo(session, sound, settings));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "video_frames: the video render failed (status 0x%x)\n", status);
        return 1;
    }

    // The window: the same session played offline, every refresh drawn as
    // the idle cycle draws it, with nothing over the scene (the video has
    // no overlay unless asked for).
    setupWindowForDrivenFrames(&argc, argv, width, height);
    if (g_width != width || g_height != height) {
        fprintf(stderr, "video_frames: the window is %dx%d, not %dx%d\n", g_width, g_height, width, height);
        return 1;
    }
    int rate = 0;
    if (!beginOfflinePlay(session, sound, &rate))
        return 1;
    if (view != "session")
        selected = view == "single";
    lightDrawing = light;
    showOverlay = false;
    showHelp = false;
    frameRate = 0;

    // Video frame N shows the step floor(N * 60 / fps) after the start's.
    const int64_t startStep = std::llround(start * kRenderStepsPerSecond);
    std::set<int64_t> steps;
    for (int64_t frame : wanted)
        steps.insert(startStep + frame * kRenderStepsPerSecond / fps);
    const int64_t lastStep = *steps.rbegin();
    std::vector<uint8_t> pixels(3 * static_cast<size_t>(width) * height);
    int written = 0;
    int64_t taken = -1;
    std::vector<float> cycle(static_cast<size_t>(kRenderCycleFrames) * 2);
    while (taken < lastStep) {
        playOfflineCycle(cycle.data(), [&](int64_t step) {
            taken = step;
            const bool drawn = takeRefresh();
            if (drawn)
                pickOrRender();
            if (steps.count(step) == 0)
                return;
            if (!drawn) {
                fprintf(stderr, "video_frames: the window left step %lld undrawn\n", static_cast<long long>(step));
                return;
            }
            if (!windowPixels(width, height, &pixels)) {
                fprintf(stderr, "video_frames: the window's pixels cannot be read\n");
                return;
            }
            for (int64_t frame : wanted)
                if (startStep + frame * kRenderStepsPerSecond / fps == step &&
                    writePpm(folder + "/window-" + std::to_string(frame) + ".ppm", pixels.data(), width, height))
                    written++;
        });
    }
    printf("window frames written: %d of %zu\n", written, wanted.size());
    return written == static_cast<int>(wanted.size()) ? 0 : 1;
}

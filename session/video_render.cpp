// SPDX-License-Identifier: GPL-3.0-or-later
// The video render (see video_render.h). Main thread only; the encoding runs
// on the video writer's own thread (audio/ffmpeg_video.cpp).
#include "session/video_render.h"

#include "audio/ffmpeg_video.h"
#include "core/render_scale.h"
#include "core/state.h"
#include "render/egl_context.h"
#include "render/offscreen.h"
#include "render/scene_math.h"
#include "render/shaped_stack.h"
#include "render/view.h"
#include "session/session_render.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

static std::atomic<bool> interrupted{false};

static void interrupt(int)
{
    interrupted.store(true);
}

static int refuse(const std::string& line)
{
    fprintf(stderr, "%s\n", line.c_str());
    return 1;
}

// A GL context to draw in: EGL with no X server, or a hidden window where
// the overlay's fonts want the window system or EGL cannot be had.
static bool openContext(bool overlay, int width, int height, std::string* why)
{
    if (!overlay && openOffscreenContext(why))
        return true;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        *why = overlay ? "--overlay draws its text with the window system's fonts, and there is no X display"
                       : *why + ", and there is no X display for a hidden window";
        return false;
    }
    XCloseDisplay(display);
    if (!overlay)
        fprintf(stderr, "Dovimar: %s; drawing in a hidden window instead\n", why->c_str());
    char name[] = "dovimar";
    char* argv[] = {name, nullptr};
    int argc = 1;
    glutInitWindowSize(width, height);
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("Dovimar");
    glutHideWindow();
    return true;
}

// What each drawn frame hands over: read back from the target by the views'
// present call, in place of the window's swap.
static VideoOut* video = nullptr;
static std::vector<uint8_t> picture;
static bool pictureWritten = true;
static int64_t picturesHanded = 0;

void (*videoPictureSeen)(int64_t frame, const uint8_t* rgb, int width, int height) = nullptr;

static void presentToVideo()
{
    offscreenReadPixels(picture.data());
    if (videoPictureSeen != nullptr)
        videoPictureSeen(picturesHanded, picture.data(), offscreenWidth(), offscreenHeight());
    picturesHanded++;
    pictureWritten = videoOutPicture(video, picture.data()) && pictureWritten;
    offscreenBindForDrawing();
}

// The video's frame j shows animation step floor(j * 60 / fps) after the
// start: the last step taken by its time, as a window at that drawing rate
// shows it.
static int64_t stepOfFrame(int64_t frame, int64_t startStep, int fps)
{
    return startStep + frame * kRenderStepsPerSecond / fps;
}

int renderSessionVideo(const Session& session, const std::string& sound, const VideoRenderSettings& settings)
{
    const char* container = videoContainerFor(settings.out);
    if (container == nullptr)
        return refuse("Dovimar: cannot write " + settings.out + ": give a name ending in .mp4 or .mkv");
    VideoSound codec = strcmp(container, "mp4") == 0 ? VideoSound::aac : VideoSound::pcm;
    if (settings.sound == "aac" || settings.sound == "opus" || settings.sound == "pcm")
        codec = settings.sound == "aac" ? VideoSound::aac : settings.sound == "opus" ? VideoSound::opus
                                                                                    : VideoSound::pcm;
    if ((codec == VideoSound::aac) != (strcmp(container, "mp4") == 0))
        return refuse("Dovimar: " + settings.sound + " sound goes in .mkv, AAC in .mp4");

    // The scene is drawn at the render scale and the writer scales it up.
    const int drawnWidth = sceneScaled(renderScale) ? scaledPixels(settings.width, renderScale) : settings.width;
    const int drawnHeight = sceneScaled(renderScale) ? scaledPixels(settings.height, renderScale) : settings.height;
    std::string why;
    if (!openContext(settings.overlay, drawnWidth, drawnHeight, &why))
        return refuse("Dovimar: cannot draw the video: " + why);

    int rate = 0;
    if (!beginOfflinePlay(session, sound, &rate))
        return 1;
    if (settings.view >= 0)
        selected = settings.view == 1;
    showOverlay = settings.overlay;
    showHelp = false;

    initialize_graphics();
    if (!offscreenMake(drawnWidth, drawnHeight))
        return refuse("Dovimar: cannot draw the video: the GL has no framebuffer objects");
    offscreenBindForDrawing();
    reshapeFunc(drawnWidth, drawnHeight);
    presentFrame = presentToVideo;
    picture.resize(static_cast<size_t>(drawnWidth) * drawnHeight * 3);

    // Written under a temporary name, renamed once whole.
    const std::string partial = settings.out + ".part";
    VideoOutSettings out;
    out.width = settings.width;
    out.height = settings.height;
    out.pictureWidth = drawnWidth;
    out.pictureHeight = drawnHeight;
    out.fps = settings.fps;
    out.crf = settings.crf;
    out.samplerate = rate;
    out.sound = codec;
    video = videoOutOpen(partial, container, out, &why);
    if (video == nullptr)
        return refuse("Dovimar: cannot write " + settings.out + ": " + why);
    signal(SIGINT, interrupt);
    signal(SIGTERM, interrupt);

    const auto began = std::chrono::steady_clock::now();
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const int64_t startFrame = std::llround(settings.start * rate);
    const int64_t startStep = std::llround(settings.start * kRenderStepsPerSecond);
    const int64_t soundFrames = std::llround(settings.seconds * rate);
    const int64_t pictures = std::llround(settings.seconds * settings.fps);
    int64_t played = 0, picturesDrawn = 0;
    int shown = -1;
    bool soundWritten = true;
    std::vector<float> cycle(static_cast<size_t>(kRenderCycleFrames) * 2);
    auto step = [&](int64_t index) {
        if (picturesDrawn < pictures && index == stepOfFrame(picturesDrawn, startStep, settings.fps)) {
            // A drawn refresh, as the window takes it: the camera's step, then
            // the views' drawing, which takes the animation's.
            reshapeFunc(drawnWidth, drawnHeight);
            refreshShapedLevels();
            displayFunc();
            picturesDrawn++;
        } else {
            stepUnseenFrame();
        }
    };
    while ((played < startFrame + soundFrames || picturesDrawn < pictures) && soundWritten && pictureWritten
           && !interrupted.load()) {
        playOfflineCycle(cycle.data(), step);
        // The cycle's frames that fall inside the video.
        const int64_t from = std::max<int64_t>(played, startFrame);
        const int64_t to = std::min<int64_t>(played + kRenderCycleFrames, startFrame + soundFrames);
        if (to > from)
            soundWritten = videoOutSound(video, cycle.data() + (from - played) * 2, static_cast<int>(to - from));
        played += kRenderCycleFrames;
        showRenderProgress(terminal, std::min(played, startFrame + soundFrames), startFrame + soundFrames, &shown);
    }
    if (interrupted.load()) {
        videoOutAbandon(video);
        unlink(partial.c_str());
        if (terminal)
            fprintf(stderr, "\n");
        return refuse("Dovimar: interrupted; " + settings.out + " not written");
    }
    const bool finished = videoOutFinish(video, &why);
    if (!finished || rename(partial.c_str(), settings.out.c_str()) != 0) {
        unlink(partial.c_str());
        if (terminal)
            fprintf(stderr, "\n");
        return refuse("Dovimar: cannot write " + settings.out + ": " + (finished ? strerror(errno) : why));
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (terminal)
        fprintf(stderr, "\n");
    fprintf(stderr, "Rendered %.3f s of video (%lld frames) to %s in %.3f s (%.2f times real time)\n",
            settings.seconds, static_cast<long long>(pictures), settings.out.c_str(), took,
            took > 0 ? settings.seconds / took : 0.0);
    closeOffscreenContext();
    return 0;
}

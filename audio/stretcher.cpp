// SPDX-License-Identifier: GPL-3.0-or-later
// The Rubber Band wrapper of stretcher.h: interleaved frames in and out,
// the start pad and start delay handled so that output lines up with input.
#include "audio/stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using RubberBand::RubberBandStretcher;

struct Stretcher::Library {
    std::unique_ptr<RubberBandStretcher> stretcher;
    int channels;
    int maxBlockFrames;
    int delayToDrop = 0;                    // output frames still to throw away after a restart
    // Since the restart: the library's start delay (output frames), input
    // frames given, and the input the output given out stands for, at the
    // tempo each frame of it was given out at.
    int startDelay = 0;
    int64_t inputGiven = 0;
    double outputAsInput = 0;
    double tempo = 1.0;
    double inputDrift = 0;
    bool leadKnown = false;
    double steadyLead = 0;
    std::vector<std::vector<float>> planes; // one channel each, maxBlockFrames long
    std::vector<float*> pointers;
};

Stretcher::Stretcher(int rate, int channels, StretchEngine engine, int maxBlockFrames)
    : library_(new Library)
{
    // Pitch changes come in whole semitones from a key, so the default
    // pitch method is kept: the one for smooth pitch sweeps costs more than
    // twice the CPU at a pitch of exactly 1 (tempo alone).
    RubberBandStretcher::Options options = RubberBandStretcher::OptionProcessRealTime;
    switch (engine) {
    case StretchEngine::faster:
        options |= RubberBandStretcher::OptionEngineFaster;
        break;
    case StretchEngine::finer:
        options |= RubberBandStretcher::OptionEngineFiner;
        break;
    case StretchEngine::finerShort:
        options |= RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionWindowShort;
        break;
    }
    library_->stretcher.reset(new RubberBandStretcher(rate, channels, options));
    library_->stretcher->setMaxProcessSize(maxBlockFrames);
    library_->channels = channels;
    library_->maxBlockFrames = maxBlockFrames;
    library_->planes.assign(channels, std::vector<float>(maxBlockFrames));
    for (auto& plane : library_->planes)
        library_->pointers.push_back(plane.data());
    restart();
}

Stretcher::~Stretcher() = default;

void Stretcher::setTempoAndPitch(double tempo, double pitchScale)
{
    RubberBandStretcher& stretcher = *library_->stretcher;
    const double timeRatio = 1.0 / tempo;
    library_->tempo = tempo;
    if (stretcher.getTimeRatio() != timeRatio)
        stretcher.setTimeRatio(timeRatio);
    if (stretcher.getPitchScale() != pitchScale)
        stretcher.setPitchScale(pitchScale);
}

void Stretcher::restart()
{
    RubberBandStretcher& stretcher = *library_->stretcher;
    stretcher.reset();
    int pad = static_cast<int>(stretcher.getPreferredStartPad());
    for (auto& plane : library_->planes)
        std::fill(plane.begin(), plane.end(), 0.0f);
    while (pad > 0) {
        const int frames = std::min(pad, library_->maxBlockFrames);
        stretcher.process(library_->pointers.data(), frames, false);
        pad -= frames;
    }
    library_->delayToDrop = static_cast<int>(stretcher.getStartDelay());
    library_->startDelay = library_->delayToDrop;
    library_->inputGiven = 0;
    library_->outputAsInput = 0;
    library_->inputDrift = 0;
    library_->leadKnown = false;
}

int Stretcher::inputWanted() const
{
    const int wanted = static_cast<int>(library_->stretcher->getSamplesRequired());
    return std::clamp(wanted, 1, library_->maxBlockFrames);
}

void Stretcher::process(const float* interleaved, int frames)
{
    const int channels = library_->channels;
    RubberBandStretcher& stretcher = *library_->stretcher;
    // Asked when the output is used up, the input the library wants before
    // its next hop lies a steady way ahead of the input the output so far
    // stands for, to within a frame at an unshifted pitch, as long as its
    // hops keep to the tempo asked: its start delay at the tempo, and a
    // constant, taken at the first hop after the restart.
    if (library_->delayToDrop == 0 && stretcher.available() <= 0) {
        const double lead = static_cast<double>(library_->inputGiven + static_cast<int64_t>(stretcher.getSamplesRequired())) -
                            library_->outputAsInput - library_->startDelay * library_->tempo;
        if (!library_->leadKnown) {
            library_->steadyLead = lead;
            library_->leadKnown = true;
        }
        library_->inputDrift = lead - library_->steadyLead;
    }
    for (int f = 0; f < frames; f++)
        for (int c = 0; c < channels; c++)
            library_->planes[c][f] = interleaved[f * channels + c];
    stretcher.process(library_->pointers.data(), frames, false);
    library_->inputGiven += frames;
    // The start delay goes as soon as it is there, so available() counts
    // only frames that will be heard.
    while (library_->delayToDrop > 0 && stretcher.available() > 0) {
        const int frames = std::min({library_->delayToDrop, stretcher.available(), library_->maxBlockFrames});
        stretcher.retrieve(library_->pointers.data(), frames);
        library_->delayToDrop -= frames;
    }
}

int Stretcher::available() const
{
    if (library_->delayToDrop > 0)
        return 0;
    return std::max(0, library_->stretcher->available());
}

int Stretcher::retrieve(float* interleaved, int frames)
{
    const int channels = library_->channels;
    frames = std::min({frames, available(), library_->maxBlockFrames});
    if (frames <= 0)
        return 0;
    const int got = static_cast<int>(library_->stretcher->retrieve(library_->pointers.data(), frames));
    for (int f = 0; f < got; f++)
        for (int c = 0; c < channels; c++)
            interleaved[f * channels + c] = library_->planes[c][f];
    library_->outputAsInput += got * library_->tempo;
    return got;
}

double Stretcher::inputDrift() const
{
    return library_->inputDrift;
}

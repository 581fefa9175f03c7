// SPDX-License-Identifier: GPL-3.0-or-later
// aubio's tempo and onset detectors behind the interface of beat_detector.h.
// The sound is brought to 24 kHz or below by soxr first (22.05 kHz for a file
// at 44.1 kHz): the beats and onsets lie in the lower frequencies, and half
// the samples halve the cost of analysing a long file.
#include "audio/beat_detector.h"

#include <aubio/aubio.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>

constexpr double kHighestAnalysisRate = 24000;   // Hz: above it the rate is halved, and again
constexpr int kFewestHopBits = 4, kMostHopBits = 12;   // hops of 16 to 4096 frames
// The tempo detector's hop is about this long, as aubio tunes its beat
// tracking for (512 frames at 44.1 kHz); its window is two hops. The onset
// detector works in quarter hops with a one-hop window, so that an onset is
// placed to within 3 ms.
constexpr double kTempoHopSeconds = 512.0 / 44100;
constexpr int kOnsetHopsPerTempoHop = 4;
constexpr int kResampledBlockFrames = 4096;

struct BeatDetector {
    aubio_tempo_t* tempo = nullptr;
    aubio_onset_t* onset = nullptr;
    soxr_t halver = nullptr;              // null when the file's rate is used as it is
    fvec_t* tempoInput = nullptr;
    fvec_t* onsetInput = nullptr;
    fvec_t* tempoOut = nullptr;
    fvec_t* onsetOut = nullptr;
    int hop = 0, onsetHop = 0;            // frames at the analysis rate
    double fileFramesPerFrame = 1;        // file frames per analysed frame
    std::vector<float> resampled;         // analysis-rate samples not yet fed
    std::vector<float> block;             // soxr's output
};

void beatDetectorClose(BeatDetector* detector)
{
    if (detector == nullptr)
        return;
    if (detector->tempo != nullptr)
        del_aubio_tempo(detector->tempo);
    if (detector->onset != nullptr)
        del_aubio_onset(detector->onset);
    if (detector->halver != nullptr)
        soxr_delete(detector->halver);
    for (fvec_t* vector : {detector->tempoInput, detector->onsetInput, detector->tempoOut, detector->onsetOut})
        if (vector != nullptr)
            del_fvec(vector);
    delete detector;
}

static bool failWith(std::string* error, const std::string& reason)
{
    if (error != nullptr)
        *error = reason;
    return false;
}

BeatDetector* beatDetectorOpen(int sampleRate, std::string* error)
{
    if (sampleRate <= 0) {
        failWith(error, "no sample rate");
        return nullptr;
    }
    auto* detector = new BeatDetector;
    double rate = sampleRate;
    while (rate > kHighestAnalysisRate)
        rate /= 2;
    if (rate != sampleRate) {
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_LQ, 0);
        soxr_error_t soxrError = nullptr;
        detector->halver = soxr_create(sampleRate, rate, 1, &soxrError, nullptr, &quality, nullptr);
        if (detector->halver == nullptr) {
            failWith(error, std::string("soxr: ") + soxr_strerror(soxrError));
            beatDetectorClose(detector);
            return nullptr;
        }
        detector->fileFramesPerFrame = sampleRate / rate;
    }
    // The power of two nearest to the hop's length (a rate far outside any
    // real file's still gets a hop aubio can work with).
    detector->hop = 1 << std::clamp(static_cast<int>(std::lround(std::log2(kTempoHopSeconds * rate))), kFewestHopBits,
                                    kMostHopBits);
    detector->onsetHop = std::max(1, detector->hop / kOnsetHopsPerTempoHop);
    const uint_t analysisRate = static_cast<uint_t>(std::lround(rate));
    detector->tempo = new_aubio_tempo("default", 2 * detector->hop, detector->hop, analysisRate);
    detector->onset = new_aubio_onset("default", detector->hop, detector->onsetHop, analysisRate);
    detector->tempoInput = new_fvec(detector->hop);
    detector->onsetInput = new_fvec(detector->onsetHop);
    detector->tempoOut = new_fvec(2);
    detector->onsetOut = new_fvec(2);
    if (detector->tempo == nullptr || detector->onset == nullptr || detector->tempoInput == nullptr ||
        detector->onsetInput == nullptr || detector->tempoOut == nullptr || detector->onsetOut == nullptr) {
        // aubio prints its own reason on standard error; this says what failed.
        failWith(error, "aubio could not make its tempo and onset detectors");
        beatDetectorClose(detector);
        return nullptr;
    }
    detector->block.resize(kResampledBlockFrames);
    return detector;
}

static int64_t fileFrame(const BeatDetector* detector, uint_t frame)
{
    return std::llround(frame * detector->fileFramesPerFrame);
}

// One hop of the analysis rate through both detectors.
static void analyseHop(BeatDetector* detector, const float* samples, BeatsFound* found)
{
    for (int k = 0; k < detector->hop; k++)
        detector->tempoInput->data[k] = std::isfinite(samples[k]) ? samples[k] : 0.0f;
    aubio_tempo_do(detector->tempo, detector->tempoInput, detector->tempoOut);
    if (detector->tempoOut->data[0] != 0)
        found->beats.push_back(fileFrame(detector, aubio_tempo_get_last(detector->tempo)));
    for (int part = 0; part < detector->hop / detector->onsetHop; part++) {
        for (int k = 0; k < detector->onsetHop; k++)
            detector->onsetInput->data[k] = detector->tempoInput->data[part * detector->onsetHop + k];
        aubio_onset_do(detector->onset, detector->onsetInput, detector->onsetOut);
        if (detector->onsetOut->data[0] != 0) {
            found->onsets.push_back(fileFrame(detector, aubio_onset_get_last(detector->onset)));
            found->strengths.push_back(aubio_onset_get_descriptor(detector->onset));
        }
    }
}

void beatDetectorFeed(BeatDetector* detector, const float* mono, int frames, BeatsFound* found)
{
    const bool ended = mono == nullptr || frames <= 0;
    if (detector->halver == nullptr) {
        if (!ended)
            detector->resampled.insert(detector->resampled.end(), mono, mono + frames);
    } else {
        // soxr takes all it is given (and at the end gives what it holds back).
        size_t used = 0;
        do {
            size_t done = 0, made = 0;
            soxr_process(detector->halver, ended ? nullptr : mono + used, ended ? 0 : frames - used, &done,
                         detector->block.data(), detector->block.size(), &made);
            used += done;
            detector->resampled.insert(detector->resampled.end(), detector->block.begin(),
                                       detector->block.begin() + static_cast<long>(made));
            if (made == 0 && (ended || used >= static_cast<size_t>(frames)))
                break;
        } while (true);
    }
    if (ended)   // the last part of a hop: filled with silence
        detector->resampled.resize((detector->resampled.size() + detector->hop - 1) / detector->hop * detector->hop);
    size_t at = 0;
    for (; at + detector->hop <= detector->resampled.size(); at += detector->hop)
        analyseHop(detector, detector->resampled.data() + at, found);
    detector->resampled.erase(detector->resampled.begin(), detector->resampled.begin() + static_cast<long>(at));
}

float beatDetectorConfidence(BeatDetector* detector)
{
    return aubio_tempo_get_confidence(detector->tempo);
}

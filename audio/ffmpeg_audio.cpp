// SPDX-License-Identifier: GPL-3.0-or-later
// FFmpeg's libraries behind the calls of ffmpeg_audio.h: opening with only
// the file protocol allowed, the stream choice, decoding, the downmix and the
// trimming of the encoder's delay and padding.
#include "audio/ffmpeg_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

// Demuxers that read a list of other files or addresses: refused, so that a
// file can never make Dovimar open anything but itself.
static const char* const playlistFormats[] = {"hls", "applehttp", "dash", "concat", "ffconcat", "mpegdash"};
// AC-3's own delay, frames: its decoder gives the source from its 257th frame
// on. A container that records no delay (Matroska, a bare .ac3) leaves it in.
constexpr int64_t kAc3DelayFrames = 256;
// A file whose container gives its length (in time, not frames) and that
// decodes this much shorter was cut short, seconds: a few codec frames.
constexpr double kShortByMoreThan = 0.05;

struct FfmpegAudio {
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* mixer = nullptr;               // format conversion and downmix
    AVChannelLayout mixerInput = {};           // what mixer was set up for
    int mixerInputFormat = -1;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int channels = 0, samplerate = 0;
    int64_t expectedFrames = -1;               // end trim: frames past it are the encoder's padding
    double expectedSeconds = -1;               // the container's length in time, when it has one
    int64_t framesGiven = 0;
    int64_t startSkip = 0;                     // delay frames still to drop, when neither container nor decoder does
    bool delayRecorded = false;                // a packet carried the decoder's skip side data
    bool inputDone = false;                    // the demuxer has no more packets; the decoder is being drained
    bool finished = false;
    std::string warning;                       // the first the library gave while decoding
    std::vector<float> out;                    // the frames last handed out
};

static std::string errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// The library's warnings while this thread decodes: the first is kept, for
// a truncation that the demuxer only reports there ("File ended prematurely").
static thread_local std::string* warningsHere = nullptr;

static void keepWarning(void* context, int level, const char* format, va_list arguments)
{
    if (warningsHere == nullptr || level > AV_LOG_WARNING || !warningsHere->empty())
        return;
    char line[512];
    int prefix = 0;
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
    // Without the "[matroska,webm @ 0x...] " prefix and the newline.
    std::string text = line;
    const size_t bracket = text.find("] ");
    if (text[0] == '[' && bracket != std::string::npos)
        text = text.substr(bracket + 2);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    *warningsHere = text;
}

static void quietLibrary()
{
    static std::once_flag once;
    // Its log would go to standard error; what matters reaches the user as our own lines.
    std::call_once(once, [] { av_log_set_callback(keepWarning); });
}

// Demuxers that take any file of their extensions as a picture: a text file
// is no more theirs than libsndfile's, and keeps libsndfile's line.
static const char* const textFormats[] = {"tty"};

static bool isOneOf(const AVInputFormat* format, const char* const* names, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (strcmp(format->name, names[i]) == 0)
            return true;
    return false;
}

static bool isPlaylist(const AVInputFormat* format)
{
    return isOneOf(format, playlistFormats, std::size(playlistFormats));
}

void ffmpegClose(FfmpegAudio* audio)
{
    if (audio == nullptr)
        return;
    swr_free(&audio->mixer);
    av_channel_layout_uninit(&audio->mixerInput);
    avcodec_free_context(&audio->decoder);
    av_packet_free(&audio->packet);
    av_frame_free(&audio->frame);
    avformat_close_input(&audio->format);      // leaves a custom io open
    avio_closep(&audio->io);                  // opened by avio_open2: closes the file too
    delete audio;
}

// The frames the container says the stream holds once delay and padding are
// dropped, or -1 when it does not say so exactly (a duration in a coarser
// unit than the frame is no count).
static int64_t recordedFrames(const AVFormatContext* format, const AVStream* stream, int samplerate)
{
    // Only MP4's edit list records the length of the source in frames; other
    // containers' durations count the delay too, or are estimates.
    if (strncmp(format->iformat->name, "mov,", 4) != 0)
        return -1;
    if (stream->duration <= 0 || stream->duration == AV_NOPTS_VALUE)
        return -1;
    if (stream->time_base.num != 1 || stream->time_base.den % samplerate != 0)
        return -1;
    return av_rescale_q(stream->duration, stream->time_base, AVRational{1, samplerate});
}

FfmpegOpening ffmpegOpen(const char* path, FfmpegAudio** result, FfmpegFacts* facts, std::string* why)
{
    quietLibrary();
    *result = nullptr;
    // "file:" keeps a name with a colon in it from being read as a protocol.
    const std::string url = std::string("file:") + path;
    auto* audio = new FfmpegAudio;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int error = avio_open2(&audio->io, url.c_str(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    const AVInputFormat* format = nullptr;
    if (error >= 0)
        error = av_probe_input_buffer2(audio->io, &format, url.c_str(), nullptr, 0, 0);
    if (error >= 0 && format != nullptr && isOneOf(format, textFormats, std::size(textFormats)))
        error = AVERROR_INVALIDDATA;
    if (error < 0 || format == nullptr) {
        ffmpegClose(audio);
        return FfmpegOpening::unknown;
    }
    if (isPlaylist(format)) {
        *why = std::string("a playlist (") + format->long_name + "), not a sound file: open one of the files it lists";
        ffmpegClose(audio);
        return FfmpegOpening::refused;
    }
    audio->format = avformat_alloc_context();
    if (audio->format == nullptr) {
        ffmpegClose(audio);
        return FfmpegOpening::unknown;
    }
    audio->format->pb = audio->io;
    audio->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    error = avformat_open_input(&audio->format, url.c_str(), format, &options);
    av_dict_free(&options);
    if (error < 0) {                           // the context is freed on failure
        audio->format = nullptr;
        ffmpegClose(audio);
        return FfmpegOpening::unknown;
    }
    avformat_find_stream_info(audio->format, nullptr);

    const AVCodec* codec = nullptr;
    audio->stream = av_find_best_stream(audio->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (audio->stream < 0) {
        const bool noDecoder = audio->stream == AVERROR_DECODER_NOT_FOUND;
        *why = noDecoder ? std::string("FFmpeg has no decoder for its sound")
                         : std::string("no sound in it (") + audio->format->iformat->long_name + ")";
        ffmpegClose(audio);
        return FfmpegOpening::refused;
    }
    AVStream* stream = audio->format->streams[audio->stream];
    for (unsigned i = 0; i < audio->format->nb_streams; i++)
        if (static_cast<int>(i) != audio->stream)
            audio->format->streams[i]->discard = AVDISCARD_ALL;
    audio->decoder = avcodec_alloc_context3(codec);
    error = audio->decoder == nullptr ? AVERROR(ENOMEM) : avcodec_parameters_to_context(audio->decoder, stream->codecpar);
    if (error >= 0) {
        audio->decoder->pkt_timebase = stream->time_base;
        error = avcodec_open2(audio->decoder, codec, nullptr);
    }
    audio->packet = av_packet_alloc();
    audio->frame = av_frame_alloc();
    if (error >= 0 && (audio->packet == nullptr || audio->frame == nullptr))
        error = AVERROR(ENOMEM);
    const int sourceChannels = audio->decoder != nullptr ? audio->decoder->ch_layout.nb_channels : 0;
    if (error >= 0 && (audio->decoder->sample_rate <= 0 || sourceChannels <= 0))
        error = AVERROR_INVALIDDATA;
    if (error < 0) {
        *why = "its sound (" + std::string(codec->name) + ") cannot be decoded: " + errorText(error);
        ffmpegClose(audio);
        return FfmpegOpening::refused;
    }
    audio->samplerate = audio->decoder->sample_rate;
    audio->channels = std::min(sourceChannels, 2);
    audio->expectedFrames = recordedFrames(audio->format, stream, audio->samplerate);
    // The length in time that the stream (or a file of this stream alone) gives,
    // unless it is a guess from the bit rate.
    if (audio->expectedFrames < 0 && stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        audio->expectedSeconds = stream->duration * av_q2d(stream->time_base);
    else if (audio->expectedFrames < 0 && audio->format->nb_streams == 1 && audio->format->duration > 0 &&
             audio->format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
        audio->expectedSeconds = static_cast<double>(audio->format->duration) / AV_TIME_BASE;
    // The delay an MP4 edit list records reaches the decoder as skip side
    // data, and Opus's pre-skip is read by its decoder: both are honoured by
    // libavcodec itself. AC-3's own delay, which Matroska or a bare stream do
    // not record, is dropped here unless such side data comes.
    if (codec->id == AV_CODEC_ID_AC3 || codec->id == AV_CODEC_ID_EAC3)
        audio->startSkip = kAc3DelayFrames;

    facts->channels = audio->channels;
    facts->sourceChannels = sourceChannels;
    facts->samplerate = audio->samplerate;
    facts->expectedFrames = audio->expectedFrames;
    if (audio->format->duration > 0)
        facts->seconds = static_cast<double>(audio->format->duration) / AV_TIME_BASE;
    facts->codec = codec->name;
    facts->container = audio->format->iformat->name;
    *result = audio;
    return FfmpegOpening::opened;
}

// Sets the converter up for frame's layout and sample format (again if they
// change mid-stream). Mono stays mono; stereo stays; more is mixed down.
static int prepareMixer(FfmpegAudio* audio, const AVFrame* frame)
{
    if (audio->mixer != nullptr && audio->mixerInputFormat == frame->format &&
        av_channel_layout_compare(&audio->mixerInput, &frame->ch_layout) == 0)
        return 0;
    swr_free(&audio->mixer);
    av_channel_layout_uninit(&audio->mixerInput);
    AVChannelLayout input = {};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&input, frame->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&input, &frame->ch_layout);
    AVChannelLayout output = {};
    av_channel_layout_default(&output, audio->channels);
    int error = swr_alloc_set_opts2(&audio->mixer, &output, AV_SAMPLE_FMT_FLT, audio->samplerate, &input,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    if (error >= 0)
        error = swr_init(audio->mixer);
    av_channel_layout_uninit(&input);
    av_channel_layout_uninit(&output);
    if (error < 0) {
        swr_free(&audio->mixer);
        return error;
    }
    av_channel_layout_copy(&audio->mixerInput, &frame->ch_layout);
    audio->mixerInputFormat = frame->format;
    return 0;
}

// Converts the decoded frame into audio->out; the frame count, or an error.
static int64_t convertFrame(FfmpegAudio* audio)
{
    AVFrame* frame = audio->frame;
    if (frame->sample_rate != audio->samplerate)
        return AVERROR_PATCHWELCOME;       // a rate change mid-stream
    int error = prepareMixer(audio, frame);
    if (error < 0)
        return error;
    audio->out.resize(static_cast<size_t>(frame->nb_samples) * audio->channels);
    auto* into = reinterpret_cast<uint8_t*>(audio->out.data());
    const int got = swr_convert(audio->mixer, &into, frame->nb_samples,
                                const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    return got;
}

static int64_t decodeSome(FfmpegAudio* audio, const float** frames, std::string* stopped);

int64_t ffmpegDecode(FfmpegAudio* audio, const float** frames, std::string* stopped)
{
    warningsHere = &audio->warning;
    const int64_t count = decodeSome(audio, frames, stopped);
    warningsHere = nullptr;
    return count;
}

static bool truncationWarning(const std::string& warning)
{
    return warning.find("prematurely") != std::string::npos || warning.find("truncated") != std::string::npos;
}

static int64_t decodeSome(FfmpegAudio* audio, const float** frames, std::string* stopped)
{
    while (!audio->finished) {
        int error = avcodec_receive_frame(audio->decoder, audio->frame);
        if (error >= 0) {
            int64_t count = convertFrame(audio);
            av_frame_unref(audio->frame);
            if (count < 0) {
                *stopped = errorText(static_cast<int>(count));
                audio->finished = true;
                break;
            }
            int64_t first = 0;
            if (!audio->delayRecorded && audio->startSkip > 0) {
                first = std::min(count, audio->startSkip);
                audio->startSkip -= first;
                count -= first;
            }
            // The encoder's padding after the last frame of the source.
            if (audio->expectedFrames >= 0)
                count = std::min(count, audio->expectedFrames - audio->framesGiven);
            if (count <= 0)
                continue;
            if (first > 0)
                std::copy(audio->out.begin() + first * audio->channels,
                          audio->out.begin() + (first + count) * audio->channels, audio->out.begin());
            audio->framesGiven += count;
            *frames = audio->out.data();
            return count;
        }
        if (error == AVERROR_EOF) {
            audio->finished = true;
            break;
        }
        if (error != AVERROR(EAGAIN)) {
            *stopped = errorText(error);
            audio->finished = true;
            break;
        }
        if (audio->inputDone) {                // drained
            audio->finished = true;
            break;
        }
        error = av_read_frame(audio->format, audio->packet);
        if (error == AVERROR_EOF) {
            audio->inputDone = true;
            avcodec_send_packet(audio->decoder, nullptr);
            continue;
        }
        if (error < 0) {
            *stopped = errorText(error);
            audio->finished = true;
            break;
        }
        if (audio->packet->stream_index == audio->stream && (audio->packet->flags & AV_PKT_FLAG_CORRUPT)) {
            *stopped = audio->warning.empty() ? std::string("corrupt data") : audio->warning;
            av_packet_unref(audio->packet);
            audio->finished = true;
            break;
        }
        if (audio->packet->stream_index == audio->stream) {
            if (av_packet_get_side_data(audio->packet, AV_PKT_DATA_SKIP_SAMPLES, nullptr) != nullptr)
                audio->delayRecorded = true;
            error = avcodec_send_packet(audio->decoder, audio->packet);
        }
        av_packet_unref(audio->packet);
        if (error < 0 && error != AVERROR(EAGAIN)) {
            *stopped = errorText(error);
            audio->finished = true;
            break;
        }
    }
    if (stopped->empty() && truncationWarning(audio->warning))
        *stopped = audio->warning;
    // A file that ends before the frames its container promises was cut short.
    if (stopped->empty() && audio->expectedFrames >= 0 && audio->framesGiven < audio->expectedFrames)
        *stopped = "the file ends before its last " + std::to_string(audio->expectedFrames - audio->framesGiven) +
                   " frames";
    const double seconds = static_cast<double>(audio->framesGiven) / audio->samplerate;
    if (stopped->empty() && audio->expectedSeconds > 0 && seconds < audio->expectedSeconds - kShortByMoreThan)
        *stopped = "the file ends early, " + std::to_string(std::lround(1000 * (audio->expectedSeconds - seconds))) +
                   " ms before the length it gives";
    audio->expectedFrames = -1;                // said once
    audio->expectedSeconds = -1;
    return 0;
}

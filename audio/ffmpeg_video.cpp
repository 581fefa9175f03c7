// SPDX-License-Identifier: GPL-3.0-or-later
// FFmpeg's encoders and muxers behind the calls of ffmpeg_video.h: x264 with
// its preset and rate control, the sound converted by libswresample to what
// its encoder takes and cut into that encoder's frames, and one encoding
// thread that takes both from a bounded queue in the order they were given.
#include "audio/ffmpeg_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

// Items waiting for the encoding thread. A 1280x720 picture is 3.7 MB, so
// the queue holds at most about 30 MB however long the video; four pictures
// are enough for drawing and encoding to overlap on two cores.
constexpr size_t kQueuedPictures = 4;
// Cap on all queued items, sound included; only pictures also count toward kQueuedPictures. So the
// queue may hold up to 64 items, of which at most 4 are pictures, and the caller waits once either
// limit is reached.
constexpr size_t kQueuedItems = 64;
// Becomes gop_size, the largest distance between keyframes: at 30 fps they are at most 60 pictures
// apart.
constexpr int kKeyframeSeconds = 2;
constexpr const char* kPreset = "veryfast";   // 10 s of 720p30: 2.8 CPU-s, against 6.0 for medium
constexpr int kOpusRate = 48000;              // the only rate libopus takes that every session's sound maps to
constexpr int64_t kAacBitRate = 192000;       // bits a second, stereo
constexpr int64_t kOpusBitRate = 160000;

// One unit of work for the encoding thread; picture says which vector is filled. pixels holds
// pictureWidth x pictureHeight x 3 bytes, bottom row first, and sound holds 2 floats per frame.
struct Item {
    bool picture = false;
    std::vector<uint8_t> pixels;
    std::vector<float> sound;                 // interleaved stereo
};

// State of one file being written. The FFmpeg contexts and counters above the lock are used by the
// encoding thread while it runs, and by the caller only before it starts or after it is joined;
// settings is only read once the thread runs.
struct VideoOut {
    VideoOutSettings settings;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* converter = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* soundFrame = nullptr;
    AVPacket* packet = nullptr;
    // The pts of the next picture, in the video time base 1/fps: picture n is shown at n/fps
    // seconds.
    int64_t picturesWritten = 0;
    int64_t soundWritten = 0;                 // frames handed to the sound encoder, its time base
    bool headerWritten = false;

    // Shared with the encoding thread.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Item> queue;
    std::vector<Item> spare;                  // encoded pictures kept for their buffers
    // Picture items now in queue: raised by videoOutPicture, lowered when the worker takes one,
    // held below kQueuedPictures by the producer's wait.
    size_t queuedPictures = 0;
    // Set by stopWorker: the worker keeps taking items until the queue is empty, then returns.
    bool closing = false;
    bool failed = false;                      // set by the encoding thread
    std::string why;                          // the first failure, in FFmpeg's words
    std::thread worker;
};

// Turns a negative FFmpeg status into its message; the zeroed buffer keeps the text terminated.
static std::string errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// Case-insensitive suffix match: only the name's characters are lowered and compared against the
// lowercase ending, so "Clip.MP4" gives "mp4" and "a.mkv.txt" gives null.
const char* videoContainerFor(const std::string& name)
{
    auto endsWith = [&](const char* ending) {
        const size_t length = strlen(ending);
        if (name.size() < length)
            return false;
        for (size_t i = 0; i < length; i++)
            if (tolower(static_cast<unsigned char>(name[name.size() - length + i])) != ending[i])
                return false;
        return true;
    };
    if (endsWith(".mp4"))
        return "mp4";
    if (endsWith(".mkv"))
        return "matroska";
    return nullptr;
}

// Encoding thread: the failure is kept, the rest of the queue dropped.
static void fail(VideoOut* out, const std::string& why)
{
    // Locked because the caller may be waiting on changed. Only the first failure is kept; the
    // notify wakes a caller blocked on a full queue, which then returns false instead of waiting
    // for a queue that will not drain.
    std::lock_guard<std::mutex> hold(out->lock);
    if (!out->failed) {
        out->failed = true;
        out->why = why;
    }
    out->changed.notify_all();
}

// Sends frame (null: drain) to encoder and writes every packet it gives.
static bool encode(VideoOut* out, AVCodecContext* encoder, AVStream* stream, AVFrame* frame)
{
    // One sent frame can give zero or several packets, so every ready packet is taken. EAGAIN
    // means the encoder wants more input, and EOF comes after a null frame has drained it
    // completely.
    int status = avcodec_send_frame(encoder, frame);
    if (status < 0) {
        fail(out, std::string("cannot encode: ") + errorText(status));
        return false;
    }
    for (;;) {
        status = avcodec_receive_packet(encoder, out->packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return true;
        if (status < 0) {
            fail(out, std::string("cannot encode: ") + errorText(status));
            return false;
        }
        // Packets come in the encoder's ticks (1/fps or 1/sample rate), while the muxer may choose
        // another stream time base when the header is written, so each timestamp is converted
        // before writing.
        av_packet_rescale_ts(out->packet, encoder->time_base, stream->time_base);
        out->packet->stream_index = stream->index;
        // Interleaves the two streams by time and takes the packet's reference, leaving
        // out->packet blank for the next receive.
        status = av_interleaved_write_frame(out->format, out->packet);
        if (status < 0) {
            fail(out, std::string("cannot write: ") + errorText(status));
            return false;
        }
    }
}

static bool encodePicture(VideoOut* out, const Item& item)
{
    // The encoder may still hold a reference to the last picture's buffers; if so, this gives the
    // frame new ones, so sws_scale does not overwrite a picture that x264 has not finished with.
    if (av_frame_make_writable(out->picture) < 0) {
        fail(out, "cannot encode: out of memory");
        return false;
    }
    // The GL gives the bottom row first: start at the last row and step back.
    const int stride = out->settings.pictureWidth * 3;
    // The last row in memory is the picture's top. With a width of 1280, stride is 3840 and, at a
    // height of 720, the start is 719 x 3840 = 2,760,960 bytes in; the negative stride then walks
    // toward the first row.
    const uint8_t* top[1] = {item.pixels.data() + static_cast<size_t>(out->settings.pictureHeight - 1) * stride};
    const int strides[1] = {-stride};
    // Converts RGB24 to yuv420p and scales pictureWidth x pictureHeight to width x height in one
    // pass.
    sws_scale(out->scaler, top, strides, 0, out->settings.pictureHeight, out->picture->data, out->picture->linesize);
    out->picture->pts = out->picturesWritten++;
    return encode(out, out->video, out->videoStream, out->picture);
}

// Writes whole encoder frames from the fifo; all of it when last.
static bool encodeQueuedSound(VideoOut* out, bool last)
{
    // frame_size is the number of samples per channel each encoder frame must hold; when the
    // encoder gives none it is 0, and the sound is cut into 1024-sample frames. Example: with 1024
    // and 2500 queued, two frames are written and 452 samples wait; when last, those 452 go out as
    // a short final frame.
    const int frameSize = out->audio->frame_size > 0 ? out->audio->frame_size : 1024;
    while (av_audio_fifo_size(out->fifo) >= frameSize || (last && av_audio_fifo_size(out->fifo) > 0)) {
        const int frames = std::min(frameSize, av_audio_fifo_size(out->fifo));
        // The encoder may keep the previous frame's buffer, so each frame is unreferenced and gets
        // a buffer of its own.
        av_frame_unref(out->soundFrame);
        out->soundFrame->nb_samples = frames;
        out->soundFrame->format = out->audio->sample_fmt;
        out->soundFrame->sample_rate = out->audio->sample_rate;
        av_channel_layout_copy(&out->soundFrame->ch_layout, &out->audio->ch_layout);
        if (av_frame_get_buffer(out->soundFrame, 0) < 0) {
            fail(out, "cannot encode: out of memory");
            return false;
        }
        av_audio_fifo_read(out->fifo, reinterpret_cast<void**>(out->soundFrame->data), frames);
        // pts counts samples, matching the time base 1/sample_rate set on the sound encoder.
        out->soundFrame->pts = out->soundWritten;
        out->soundWritten += frames;
        if (!encode(out, out->audio, out->audioStream, out->soundFrame))
            return false;
    }
    return true;
}

// Converts sound (null: what the converter still holds) into the fifo.
static bool convertSound(VideoOut* out, const float* interleaved, int frames)
{
    // An upper bound on what frames of input, plus what the converter still holds, can produce; at
    // the end frames is 0 and the bound covers only the held samples.
    const int room = swr_get_out_samples(out->converter, frames);
    if (room <= 0)
        return true;
    uint8_t** planes = nullptr;
    // Allocated in the encoder's format: one plane per channel for a planar format, a single
    // buffer for a packed one. planes[0] owns all the sample memory, so freeing it and then the
    // array frees everything.
    if (av_samples_alloc_array_and_samples(&planes, nullptr, 2, room, out->audio->sample_fmt, 0) < 0) {
        fail(out, "cannot encode: out of memory");
        return false;
    }
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(interleaved)};
    // A null input makes swr_convert flush the samples it has buffered.
    const int made = swr_convert(out->converter, planes, room, interleaved ? in : nullptr, frames);
    bool kept = made >= 0;
    // The fifo grows as needed; a shorter count than made means it could not.
    if (made > 0)
        kept = av_audio_fifo_write(out->fifo, reinterpret_cast<void**>(planes), made) == made;
    av_freep(&planes[0]);
    av_freep(&planes);
    if (!kept)
        fail(out, "cannot convert the sound");
    return kept;
}

// Body of the encoding thread: takes items one at a time, in the order given, and returns on
// failure or once closing with nothing left.
static void encodeInOrder(VideoOut* out)
{
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> hold(out->lock);
            // While closing, the predicate stays true, so items left in the queue are still taken
            // one by one; videoOutFinish therefore drains everything that was queued.
            out->changed.wait(hold, [&] { return !out->queue.empty() || out->closing || out->failed; });
            // On failure, items still queued are left and freed with out.
            if (out->failed || out->queue.empty())
                return;
            item = std::move(out->queue.front());
            out->queue.pop_front();
            if (item.picture)
                out->queuedPictures--;
            // A slot has just been freed, so a caller blocked on a full queue may go on.
            out->changed.notify_all();
        }
        // Encoding runs without the lock, so the caller can queue the next item meanwhile. A sound
        // item holds size/2 frames because it is interleaved stereo.
        const bool written = item.picture ? encodePicture(out, item)
                                          : convertSound(out, item.sound.data(), static_cast<int>(item.sound.size() / 2))
                                                && encodeQueuedSound(out, false);
        if (!written)
            return;
        // Only pictures' buffers are worth keeping, and no more of them
        // than can be queued at once.
        std::lock_guard<std::mutex> hold(out->lock);
        // The item's vector keeps its capacity, so videoOutPicture can refill it without
        // allocating.
        if (item.picture && out->spare.size() <= kQueuedPictures)
            out->spare.push_back(std::move(item));
    }
}

// Each release call here accepts a null pointer (the fifo is checked first), so this works at any
// stage of a failed open. Call it only once the worker is stopped.
static void freeAll(VideoOut* out)
{
    avcodec_free_context(&out->video);
    avcodec_free_context(&out->audio);
    sws_freeContext(out->scaler);
    swr_free(&out->converter);
    if (out->fifo != nullptr)
        av_audio_fifo_free(out->fifo);
    av_frame_free(&out->picture);
    av_frame_free(&out->soundFrame);
    av_packet_free(&out->packet);
    if (out->format != nullptr) {
        // pb exists only once avio_open has succeeded, and avformat_free_context does not close
        // it.
        if (out->format->pb != nullptr)
            avio_closep(&out->format->pb);
        avformat_free_context(out->format);
    }
    delete out;
}

static bool openVideoEncoder(VideoOut* out, std::string* why)
{
    // Asked for by name, so no other H.264 encoder is picked.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        *why = "this FFmpeg has no H.264 encoder (libx264)";
        return false;
    }
    const VideoOutSettings& settings = out->settings;
    out->video = avcodec_alloc_context3(codec);
    out->video->width = settings.width;
    out->video->height = settings.height;
    out->video->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per picture, matching the pts counted in picturesWritten.
    out->video->time_base = AVRational{1, settings.fps};
    out->video->framerate = AVRational{settings.fps, 1};
    out->video->gop_size = settings.fps * kKeyframeSeconds;
    // MP4 and Matroska want the codec headers in extradata rather than in the stream, and they are
    // written from it into the file header.
    if (out->format->oformat->flags & AVFMT_GLOBALHEADER)
        out->video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Private options must be set before avcodec_open2, which applies them.
    av_opt_set(out->video->priv_data, "preset", kPreset, 0);
    av_opt_set_double(out->video->priv_data, "crf", settings.crf, 0);
    const int status = avcodec_open2(out->video, codec, nullptr);
    if (status < 0) {
        *why = std::string("cannot open the H.264 encoder: ") + errorText(status);
        return false;
    }
    // The stream is made after the encoder opens, so its parameters include the extradata the open
    // produced.
    out->videoStream = avformat_new_stream(out->format, nullptr);
    avcodec_parameters_from_context(out->videoStream->codecpar, out->video);
    out->videoStream->time_base = out->video->time_base;
    out->videoStream->avg_frame_rate = out->video->framerate;
    out->picture = av_frame_alloc();
    out->picture->format = AV_PIX_FMT_YUV420P;
    out->picture->width = settings.width;
    out->picture->height = settings.height;
    // Allocated once and reused for every picture through av_frame_make_writable.
    if (av_frame_get_buffer(out->picture, 0) < 0) {
        *why = "out of memory";
        return false;
    }
    out->scaler = sws_getContext(settings.pictureWidth, settings.pictureHeight, AV_PIX_FMT_RGB24, settings.width, settings.height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (out->scaler == nullptr) {
        *why = "cannot convert the pictures to yuv420p";
        return false;
    }
    return true;
}

static bool openSoundEncoder(VideoOut* out, std::string* why)
{
    const VideoOutSettings& settings = out->settings;
    const char* name = settings.sound == VideoSound::aac ? "aac" : settings.sound == VideoSound::opus ? "libopus"
                                                                                                    : "pcm_f32le";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr) {
        *why = std::string("this FFmpeg has no ") + name + " encoder";
        return false;
    }
    out->audio = avcodec_alloc_context3(codec);
    // The first sample format the encoder lists, or packed float when it lists none.
    out->audio->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLT;
    // Opus is fixed at 48000 Hz. The other encoders keep the input rate, so for AAC at 44100 the
    // converter only turns interleaved float into the encoder's format.
    out->audio->sample_rate = settings.sound == VideoSound::opus ? kOpusRate : settings.samplerate;
    av_channel_layout_default(&out->audio->ch_layout, 2);
    out->audio->time_base = AVRational{1, out->audio->sample_rate};
    if (settings.sound == VideoSound::aac)
        out->audio->bit_rate = kAacBitRate;
    if (settings.sound == VideoSound::opus)
        out->audio->bit_rate = kOpusBitRate;
    if (out->format->oformat->flags & AVFMT_GLOBALHEADER)
        out->audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int status = avcodec_open2(out->audio, codec, nullptr);
    if (status < 0) {
        *why = std::string("cannot open the ") + name + " encoder: " + errorText(status);
        return false;
    }
    out->audioStream = avformat_new_stream(out->format, nullptr);
    avcodec_parameters_from_context(out->audioStream->codecpar, out->audio);
    out->audioStream->time_base = out->audio->time_base;

    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, 2);
    // Converts the caller's interleaved stereo float at settings.samplerate into the encoder's
    // layout, format and rate. For Opus from 44100 Hz, 1000 frames in give about 1088 out.
    status = swr_alloc_set_opts2(&out->converter, &out->audio->ch_layout, out->audio->sample_fmt,
                                 out->audio->sample_rate, &stereo, AV_SAMPLE_FMT_FLT, settings.samplerate, 0, nullptr);
    if (status < 0 || swr_init(out->converter) < 0) {
        *why = "cannot convert the sound for its encoder";
        return false;
    }
    // 4096 is only the starting capacity; writes grow the fifo.
    out->fifo = av_audio_fifo_alloc(out->audio->sample_fmt, 2, 4096);
    out->soundFrame = av_frame_alloc();
    if (out->fifo == nullptr || out->soundFrame == nullptr) {
        *why = "out of memory";
        return false;
    }
    return true;
}

VideoOut* videoOutOpen(const std::string& path, const char* container, const VideoOutSettings& settings,
                       std::string* why)
{
    // x264 reports its settings and statistics at the info level: not ours to
    // print. Warnings still pass, as the reader keeps the first of them.
    if (av_log_get_level() > AV_LOG_WARNING)
        av_log_set_level(AV_LOG_WARNING);
    // yuv420p halves both sides: refused here rather than by x264, whose
    // refusal leaves its settings behind.
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 != 0 || settings.height % 2 != 0) {
        *why = "a video's width and height must be even numbers of pixels";
        return nullptr;
    }
    auto* out = new VideoOut;
    out->settings = settings;
    // Pictures given at 0 x 0 take the output size, so the scaler only converts colour.
    if (out->settings.pictureWidth <= 0 || out->settings.pictureHeight <= 0) {
        out->settings.pictureWidth = settings.width;
        out->settings.pictureHeight = settings.height;
    }
    // The container is named explicitly rather than guessed from the path.
    int status = avformat_alloc_output_context2(&out->format, nullptr, container, path.c_str());
    if (status < 0 || out->format == nullptr) {
        *why = std::string("cannot write ") + container + ": " + errorText(status);
        freeAll(out);
        return nullptr;
    }
    out->packet = av_packet_alloc();
    if (!openVideoEncoder(out, why) || !openSoundEncoder(out, why)) {
        freeAll(out);
        return nullptr;
    }
    // The file is opened only after both encoders, so a missing encoder leaves nothing at path.
    status = avio_open(&out->format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) {
        *why = errorText(status);
        freeAll(out);
        return nullptr;
    }
    AVDictionary* options = nullptr;
    if (strcmp(container, "mp4") == 0)
        av_dict_set(&options, "movflags", "+faststart", 0);
    status = avformat_write_header(out->format, &options);
    av_dict_free(&options);
    if (status < 0) {
        *why = errorText(status);
        freeAll(out);
        // avio_open has already made the file, so it is removed to leave nothing at path.
        unlink(path.c_str());
        return nullptr;
    }
    out->headerWritten = true;
    // Started last: from here only the worker touches the encoders until videoOutFinish or
    // videoOutAbandon joins it.
    out->worker = std::thread(encodeInOrder, out);
    return out;
}

bool videoOutPicture(VideoOut* out, const uint8_t* rgb)
{
    // Bytes per picture, bottom row first, 3 bytes a pixel.
    const size_t size = static_cast<size_t>(out->settings.pictureWidth) * out->settings.pictureHeight * 3;
    // Filled before it is queued, outside the lock: a spare item's buffer
    // is reused, so a long video allocates no more pictures than the queue holds.
    Item item;
    item.picture = true;
    {
        std::lock_guard<std::mutex> hold(out->lock);
        if (!out->spare.empty()) {
            // A spare item keeps its vector's capacity, so assign below reuses it when the size is
            // the same.
            item = std::move(out->spare.back());
            out->spare.pop_back();
            item.picture = true;
        }
    }
    // Copied without the lock, so the worker keeps encoding during the copy.
    item.pixels.assign(rgb, rgb + size);
    std::unique_lock<std::mutex> hold(out->lock);
    // Waits while the queue has 64 items or 4 pictures; woken when the worker takes an item or a
    // failure is recorded.
    out->changed.wait(hold, [&] {
        return out->failed || (out->queue.size() < kQueuedItems && out->queuedPictures < kQueuedPictures);
    });
    // The picture is dropped; videoOutFinish reports the reason.
    if (out->failed)
        return false;
    out->queue.push_back(std::move(item));
    out->queuedPictures++;
    out->changed.notify_all();
    return true;
}

bool videoOutSound(VideoOut* out, const float* interleaved, int frames)
{
    Item item;
    // Two floats per frame.
    item.sound.assign(interleaved, interleaved + static_cast<size_t>(frames) * 2);
    std::unique_lock<std::mutex> hold(out->lock);
    // Sound counts only toward the total, not the picture limit.
    out->changed.wait(hold, [&] { return out->failed || out->queue.size() < kQueuedItems; });
    if (out->failed)
        return false;
    out->queue.push_back(std::move(item));
    out->changed.notify_all();
    return true;
}

// closing is set under the lock so the worker cannot miss the wakeup. The join waits until the
// queue is empty or a failure has stopped the worker.
static void stopWorker(VideoOut* out)
{
    {
        std::lock_guard<std::mutex> hold(out->lock);
        out->closing = true;
        out->changed.notify_all();
    }
    if (out->worker.joinable())
        out->worker.join();
}

// Order after the join: flush the converter into the fifo, send the fifo's rest as a last frame,
// drain the sound encoder, drain the video encoder, then write the trailer.
bool videoOutFinish(VideoOut* out, std::string* why)
{
    stopWorker(out);
    // After a failure nothing more is encoded, but the file is still closed and out freed.
    bool written = !out->failed;
    if (written)
        written = convertSound(out, nullptr, 0) && encodeQueuedSound(out, true)
                  && encode(out, out->audio, out->audioStream, nullptr)
                  && encode(out, out->video, out->videoStream, nullptr);
    if (written) {
        // Writes the container's index; for MP4 with faststart, this is when it is moved to the
        // front.
        const int status = av_write_trailer(out->format);
        if (status < 0)
            fail(out, std::string("cannot write: ") + errorText(status));
    }
    // Closed even after a failure. Errors at closing, such as a full disk on the last flush, are
    // recorded too.
    if (out->format->pb != nullptr) {
        const int status = avio_closep(&out->format->pb);
        if (status < 0)
            fail(out, std::string("cannot write: ") + errorText(status));
    }
    // Reread because the fail calls above, made on this thread after the join, may have set it.
    written = !out->failed;
    if (!written)
        *why = out->why;
    freeAll(out);
    return written;
}

// failed is set before the join, so the worker returns at its next check instead of encoding what
// is queued; no trailer is written.
void videoOutAbandon(VideoOut* out)
{
    {
        std::lock_guard<std::mutex> hold(out->lock);
        out->failed = true;
        out->why = "abandoned";
        out->changed.notify_all();
    }
    stopWorker(out);
    freeAll(out);
}

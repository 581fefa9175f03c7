// SPDX-License-Identifier: GPL-3.0-or-later
// Session files on disk (see session_store.h). The one file that includes
// the hash library (OpenSSL's libcrypto).
#include "session/session_store.h"

#include "audio/sound_file.h"

#include <openssl/evp.h>
#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// How many names setSessionAside tries, the plain one and then numbered ones, before giving up
// with "no free name".
constexpr int kMaxAsideTries = 1000;

// "what: system message", e.g. a path followed by the text for errno.
static std::string systemText(const std::string& what, int error)
{
    return what + ": " + strerror(error);
}

// Reads count bytes at offset of fd into bytes; false with errno on failure.
static bool readAt(int fd, int64_t offset, int64_t count, std::vector<unsigned char>* bytes)
{
    // The vector is sized first so that pread writes straight into it. An interrupted call is
    // retried. A zero return, meaning end of file before count bytes, is reported as EIO. A count
    // of 0 succeeds with an empty vector.
    bytes->resize(static_cast<size_t>(count));
    int64_t done = 0;
    while (done < count) {
        const ssize_t got = pread(fd, bytes->data() + done, count - done, offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        done += got;
    }
    return true;
}

// Two lowercase digits per byte, high half first; e.g. byte 0x3f gives "3f".
static std::string hexOf(const unsigned char* bytes, unsigned length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; i++) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// SHA-256 of the two edges, as 64 hex digits; "" when the library fails.
static std::string edgeHash(const std::vector<unsigned char>& first, const std::vector<unsigned char>& last)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The && chain stops at the first step that fails. The context is freed on every path, and
    // EVP_MD_CTX_free does nothing with null.
    const bool done = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                      EVP_DigestUpdate(context, first.data(), first.size()) == 1 &&
                      EVP_DigestUpdate(context, last.data(), last.size()) == 1 &&
                      EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    return done ? hexOf(digest, length) : "";
}

bool soundKeyOf(const std::string& path, SoundKey* key, std::string* why)
{
    SF_INFO info = {};
    // Through the program's own opening path, so that a file only FFmpeg
    // reads is keyed by the frames it plays, as every other reader sees them.
    SNDFILE* sound = openSoundFile(path.c_str(), &info);
    if (sound == nullptr) {
        *why = path + ": " + soundFileError();
        return false;
    }
    closeSoundFile(sound);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        *why = systemText(path, errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    const int64_t size = status.st_size;
    // For a 10000-byte file both edges are the whole file, so it is hashed twice. For a
    // 1048576-byte file the edges are bytes 0 to 65535 and 983040 to 1048575.
    const int64_t edge = size < kKeyEdgeBytes ? size : kKeyEdgeBytes;
    std::vector<unsigned char> first, last;
    const bool read = readAt(fd, 0, edge, &first) && readAt(fd, size - edge, edge, &last);
    // errno is kept before close, which may overwrite it.
    const int error = errno;
    close(fd);
    if (!read) {
        *why = systemText(path, error);
        return false;
    }
    key->frames = info.frames;
    key->rate = info.samplerate;
    key->channels = info.channels;
    key->hash = edgeHash(first, last);
    if (key->hash.empty()) {
        *why = path + ": the hash could not be made";
        return false;
    }
    return true;
}

std::string sessionFolder()
{
    const char* data = getenv("XDG_DATA_HOME");
    std::string base;
    // XDG_DATA_HOME counts only when it is an absolute path. Without HOME the folder is relative
    // to the working directory.
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char* home = getenv("HOME");
        base = std::string(home != nullptr ? home : ".") + "/.local/share";
    }
    return base + "/dovimar/sessions";
}

// The folder and the key's part of a file name: "/HASH-FRAMES-RATE-CHANNELS".
static std::string keyedPath(const SoundKey& key)
{
    char name[160];
    snprintf(name, sizeof name, "/%s-%lld-%d-%d", key.hash.c_str(), static_cast<long long>(key.frames),
             static_cast<int>(key.rate), static_cast<int>(key.channels));
    return sessionFolder() + name;
}

std::string sessionPathFor(const SoundKey& key)
{
    return keyedPath(key) + ".json";
}

std::string beatsPathFor(const SoundKey& key)
{
    return keyedPath(key) + ".beats.json";
}

static std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A bare name lies in ".", and a name directly under the root lies in "/".
    return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p; false with errno.
static bool makeFolders(const std::string& folder)
{
    // Makes each prefix that ends before a '/', then the whole path; e.g. "/a/b" tries "/a" and
    // then "/a/b". Starting at 1 skips the root, and an existing folder (EEXIST) is not an error.
    for (size_t at = 1; at <= folder.size(); at++) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& text, std::string* why)
{
    const std::string folder = folderOf(path);
    if (!makeFolders(folder)) {
        *why = systemText(folder, errno);
        return false;
    }
    // mkostemps fills in the XXXXXX and keeps the 5-character ".part" suffix. The temporary file
    // sits in the target's own folder, so the rename stays on one file system.
    std::string pattern = path + ".XXXXXX.part";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemps(name.data(), 5, O_CLOEXEC);
    if (fd < 0) {
        *why = systemText(folder, errno);
        return false;
    }
    size_t written = 0;
    int error = 0;
    while (written < text.size()) {
        const ssize_t step = write(fd, text.data() + written, text.size() - written);
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            // A write that takes no bytes is reported as ENOSPC, so the loop cannot spin forever.
            error = step < 0 ? errno : ENOSPC;
            break;
        }
        written += step;
    }
    // The data is synced before the rename, so the final name never points at unflushed bytes. An
    // error from close counts too. On any error the temporary file is removed and the old file
    // keeps its place.
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(name.data(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(name.data());
        *why = systemText(path, error);
        return false;
    }
    // The rename itself on disk.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}

bool writeSessionFile(const std::string& path, const Session& session, std::string* why)
{
    return writeFileAtomically(path, sessionToJson(session), why);
}

// The whole of a regular file of at most limit bytes; missing, or refused
// with *why (tooLarge for one over the limit).
static SessionRead readWholeFile(const std::string& path, int64_t limit, const char* tooLarge, std::string* text,
                                 std::string* why)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a file that is not there counts as missing; any other failure to open refuses it.
        if (errno == ENOENT)
            return SessionRead::missing;
        *why = strerror(errno);
        return SessionRead::refused;
    }
    struct stat status;
    // A file that is not regular, or is over limit, is refused before anything is read.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > limit) {
        *why = S_ISREG(status.st_mode) ? tooLarge : "not a file";
        close(fd);
        return SessionRead::refused;
    }
    std::vector<unsigned char> bytes;
    const bool read = readAt(fd, 0, status.st_size, &bytes);
    const int error = errno;
    close(fd);
    if (!read) {
        *why = strerror(error);
        return SessionRead::refused;
    }
    text->assign(bytes.begin(), bytes.end());
    return SessionRead::read;
}

SessionRead readSessionFile(const std::string& path, Session* session, std::string* why)
{
    std::string text;
    // A file that reads whole but does not parse is refused as well.
    const SessionRead read = readWholeFile(path, kSessionMaxBytes, "larger than a session can be", &text, why);
    if (read != SessionRead::read)
        return read;
    return sessionFromJson(text, session, why) ? SessionRead::read : SessionRead::refused;
}

SessionRead readBeatsFile(const std::string& path, const SoundKey& key, BeatAnalysis* analysis, std::string* why)
{
    std::string text;
    const SessionRead read = readWholeFile(path, kBeatsMaxBytes, "larger than a beat analysis can be", &text, why);
    if (read != SessionRead::read)
        return read;
    // Parsing is given the key, so an analysis made for another sound file is refused at this
    // point.
    return beatAnalysisFromJson(text, key, analysis, why) ? SessionRead::read : SessionRead::refused;
}

std::string setSessionAside(const std::string& path, std::string* why)
{
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The stamp is local time to the second. The first try uses the plain name, and later tries
    // add "-2", "-3" and so on. RENAME_NOREPLACE makes an existing name fail with EEXIST rather
    // than be overwritten, so only that error moves on to the next name.
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int attempt = 1; attempt <= kMaxAsideTries; attempt++) {
        const std::string aside = path + ".unreadable-" + stamp + (attempt > 1 ? "-" + std::to_string(attempt) : "");
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST) {
            *why = strerror(errno);
            return "";
        }
    }
    *why = "no free name";
    return "";
}

std::string sessionClock()
{
    char text[32];
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    // ISO 8601 in UTC with a trailing Z: the form that sessionDateText parses back.
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string sessionDateText(const std::string& savedAt)
{
    struct tm utc = {};
    const char* end = strptime(savedAt.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Text that is not exactly the saved form, with nothing left over, is shown as it stands.
    if (end == nullptr || *end != '\0')
        return savedAt;
    // timegm reads the fields as UTC; localtime_r then gives the local hour and minute.
    const time_t when = timegm(&utc);
    struct tm local;
    localtime_r(&when, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string sessionLabels(const Session& session)
{
    std::string labels;
    const double rate = session.sound.rate;
    for (size_t i = 0; i < session.voices.size(); i++) {
        const SessionVoice& voice = session.voices[i];
        // Voices with no loop are skipped, but names keep the voice's index; e.g. at rate 48000,
        // frames 96000 to 144000 of voice 0 give "2.000000<TAB>3.000000<TAB>opuloid 0".
        if (voice.startBar < 0)
            continue;
        char line[128];
        snprintf(line, sizeof line, "%.6f\t%.6f\topuloid %zu\n", voice.startFrame / rate, voice.endFrame / rate, i);
        labels += line;
    }
    return labels;
}

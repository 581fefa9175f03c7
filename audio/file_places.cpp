// SPDX-License-Identifier: GPL-3.0-or-later
// Places and names of the files a person keeps (see file_places.h).
#include "audio/file_places.h"

#include "core/state.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// The file's size from fstat, or -1 when that fails.
static sf_count_t outputLength(void* data)
{
    struct stat status;
    return fstat(static_cast<OutputFile*>(data)->fd, &status) == 0 ? status.st_size : -1;
}

// libsndfile seeks back when it closes the file, to write the header's sizes.
static sf_count_t outputSeek(sf_count_t offset, int whence, void* data)
{
    return lseek(static_cast<OutputFile*>(data)->fd, offset, whence);
}

static sf_count_t outputRead(void* into, sf_count_t count, void* data)
{
    return read(static_cast<OutputFile*>(data)->fd, into, count);
}

// Loops over short writes and retries on EINTR. A write giving 0 bytes is recorded as ENOSPC, and
// only the first errno is kept. Example: for 4096 bytes, a write of 1000 and then -1 with ENOSPC
// returns 1000 and keeps ENOSPC.
static sf_count_t outputWrite(const void* from, sf_count_t count, void* data)
{
    auto* output = static_cast<OutputFile*>(data);
    sf_count_t written = 0;
    while (written < count) {
        ssize_t step = write(output->fd, static_cast<const char*>(from) + written, count - written);
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            if (output->error == 0)
                output->error = step < 0 ? errno : ENOSPC;
            break;
        }
        written += step;
    }
    return written;
}

static sf_count_t outputTell(void* data)
{
    return lseek(static_cast<OutputFile*>(data)->fd, 0, SEEK_CUR);
}

SF_VIRTUAL_IO outputFileIo()
{
    return {outputLength, outputSeek, outputRead, outputWrite, outputTell};
}

// "/a/b.wav" gives "/a", "/b.wav" gives "/", and "b.wav" gives ".".
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "dir/song.tar.wav" gives "song.tar". A name whose only dot is its first character, such as
// ".wav", is kept whole.
std::string stemOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool notWritable(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// ENOSPC and EDQUOT both read as a full disk.
std::string failureLine(const std::string& prefix, int error, const std::string& folder)
{
    const char* reason = error == ENOSPC || error == EDQUOT ? "disk full"
                         : notWritable(error)              ? "folder not writable"
                                                           : "cannot write";
    return prefix + ": " + reason + ": " + folder + ": " + strerror(error);
}

std::string openBesideOrHere(const std::string& source, const std::string& prefix,
                             const std::function<int(const std::string& folder)>& create, int* fd,
                             std::string* folder)
{
    // Under a session manager, the session's folder keeps them.
    *folder = managedFolder.empty() ? folderOf(source) : managedFolder;
    *fd = create(*folder);
    if (*fd >= 0)
        return "";
    // Kept, since the next create call overwrites errno.
    const int besideError = errno;
    // Only a folder that cannot be written is retried, and not when it is already the current
    // folder.
    if (!notWritable(besideError) || *folder == ".")
        return failureLine(prefix, besideError, *folder);
    const std::string beside = *folder;
    folder->assign(1, '.');
    *fd = create(*folder);
    if (*fd >= 0)
        return "";
    const int hereError = errno;
    if (!notWritable(hereError))
        return failureLine(prefix, hereError, *folder);
    // Both folders failed, so both of the system's reasons are given.
    return prefix + ": folder not writable: " + beside + ": " + strerror(besideError) + "; " + *folder + ": " +
           strerror(hereError);
}

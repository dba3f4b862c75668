// KTFile: the host's file calls, with the test's file faults applied.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "HostServices.h"
#include "HostState.h"

using hostsim::FileFault;
using hostsim::detail::findFileFault;

namespace {

// False, with errno set, when the file is not open or an injected fault applies.
bool transferAllowed(FILE* fp, const char* buffer, unsigned length, const std::string& name,
                     FileFault fault) {
    // A null buffer is accepted only for a zero length.
    if (fp == nullptr || (buffer == nullptr && length > 0)) {
        errno = EBADF;
        return false;
    }
    hostsim::detail::FaultMatch match = findFileFault(name, fault);
    if (match.found) {
        errno = match.err;
        return false;
    }
    return true;
}

}  // namespace

KTFile::KTFile() : m_fp(nullptr) {}

KTFile::~KTFile() {
    close();
}

// Any file already open is closed first, so a failed open leaves the object closed with an empty
// name. The name is stored only on success; the later fault lookups match against it.
bool KTFile::open(const char* name, unsigned char mode) {
    close();
    if (name == nullptr || *name == '\0') {
        errno = EINVAL;
        return false;
    }
    const bool wantRead = (mode & modeRead) != 0;
    const bool wantWrite = (mode & modeWrite) != 0;
    if (!wantRead && !wantWrite) {
        errno = EINVAL;
        return false;
    }
    hostsim::detail::FaultMatch fault = findFileFault(name, FileFault::FailOpen);
    // The read-only fault is looked up only when no general one applied, so a single open does not
    // use up both.
    if (!fault.found && !wantWrite) {
        fault = findFileFault(name, FileFault::FailOpenRead);
    }
    if (fault.found) {
        errno = fault.err;
        return false;
    }

    // Keeps the descriptor from leaking into programs started by exec.
    int flags = O_CLOEXEC;
    const char* fmode = "rb";
    if (wantRead && wantWrite) {
        flags |= O_RDWR | O_CREAT;
        fmode = "r+b";
    } else if (wantWrite) {
        flags |= O_WRONLY | O_CREAT;
        // fdopen does not truncate for "wb"; only O_TRUNC does. Without modeTruncate, writing "XY"
        // over "abcdef" leaves "XYcdef".
        fmode = "wb";
    } else {
        flags |= O_RDONLY;
    }
    if (wantWrite && (mode & modeTruncate) != 0) {
        flags |= O_TRUNC;
    }
    int fd = ::open(name, flags, 0644);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    // open accepts a directory for reading, so directories have to be turned away here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return false;
    }
    m_fp = fdopen(fd, fmode);
    if (m_fp == nullptr) {
        // close may change errno, so the fdopen error is saved across it.
        int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    m_strName = name;
    return true;
}

int KTFile::read(char* buffer, unsigned length) {
    if (!transferAllowed(m_fp, buffer, length, m_strName, FileFault::FailRead)) {
        return -1;
    }
    hostsim::detail::FaultMatch fault = findFileFault(m_strName, FileFault::ShortRead);
    // The fault only lowers the request: with bytes = 10, a read of 100 becomes 10 and a read of 5
    // stays 5.
    if (fault.found && fault.bytes < length) {
        length = fault.bytes;
    }
    size_t n = fread(buffer, 1, length, m_fp);
    if (ferror(m_fp)) {
        // An error part way is a failed read, not a short one.
        clearerr(m_fp);
        return -1;
    }
    return static_cast<int>(n);
}

int KTFile::write(char* buffer, unsigned length) {
    if (!transferAllowed(m_fp, buffer, length, m_strName, FileFault::WriteError)) {
        return -1;
    }
    hostsim::detail::FaultMatch fault = findFileFault(m_strName, FileFault::ShortWrite);
    if (fault.found && fault.bytes < length) {
        length = fault.bytes;
    }
    // Looked up after the short write has reduced length, so the smaller limit wins: 100 bytes
    // with a short write of 40 and a cut at 60 puts 40 in the file.
    fault = findFileFault(m_strName, FileFault::CrashAfterBytes);
    if (fault.found) {
        fwrite(buffer, 1, fault.bytes < length ? fault.bytes : length, m_fp);
        // _exit skips the stdio flush, so without this call the partial data would be lost from
        // the buffer.
        fflush(m_fp);
        _exit(hostsim::kCutExitStatus);
    }
    size_t n = fwrite(buffer, 1, length, m_fp);
    // Flush now so that a full device shows up here, not in close().
    if (ferror(m_fp) || fflush(m_fp) != 0) {
        // The error flag is sticky; left set, it would make the next transfer look failed too.
        clearerr(m_fp);
        return -1;
    }
    return static_cast<int>(n);
}

INT64 KTFile::getLength() const {
    if (m_fp == nullptr) {
        return -1;
    }
    hostsim::detail::FaultMatch fault = findFileFault(m_strName, FileFault::FailLength);
    if (fault.found) {
        errno = fault.err;
        return -1;
    }
    // Bytes still in the stream buffer are not part of st_size until they are flushed.
    fflush(m_fp);
    struct stat st;
    if (fstat(fileno(m_fp), &st) != 0) {
        return -1;
    }
    return static_cast<INT64>(st.st_size);
}

void KTFile::close() {
    if (m_fp != nullptr) {
        fclose(m_fp);
        m_fp = nullptr;
    }
    m_strName.clear();
}

namespace hostsim {
namespace detail {

// An empty file succeeds with empty text, while a read that returns fewer bytes than the length
// fails and clears text.
bool readWholeFile(const std::string& path, std::string& text) {
    text.clear();
    KTFile file;
    if (!file.open(path.c_str())) {
        return false;
    }
    const INT64 length = file.getLength();
    // The upper bound keeps the length within int, the type in which read reports its count.
    if (length < 0 || length > 0x7fffffff) {
        return false;
    }
    text.resize(static_cast<size_t>(length));
    if (length > 0 && file.read(&text[0], static_cast<unsigned>(length)) != static_cast<int>(length)) {
        text.clear();
        return false;
    }
    return true;
}

}  // namespace detail
}  // namespace hostsim

// Reads from the start of the file whatever the stream position. "a\r\n\nb\n" gives "a", "" and
// "b": blank lines are kept, and a final newline adds no extra line.
std::vector<std::string> KTFile::ReadLines() const {
    std::vector<std::string> lines;
    if (m_fp == nullptr) {
        return lines;
    }
    fflush(m_fp);
    // pread leaves the stream's position alone.
    const int fd = fileno(m_fp);
    std::string text;
    char buf[4096];
    off_t offset = 0;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof(buf), offset);
        // A read error ends the loop just like the end of the file, so the lines gathered so far
        // are returned.
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
        offset += n;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

FILE* KTFile::getFileHandle() {
    return m_fp;
}

// A blank line and the end of the file both return an empty string; the caller has to check the
// stream to tell them apart.
std::string KTFile::ReadOneLine(FILE* fp) {
    std::string line;
    if (fp == nullptr) {
        return line;
    }
    // An int, so that EOF stays distinct from a 0xFF byte.
    int c;
    while ((c = fgetc(fp)) != EOF && c != '\n') {
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

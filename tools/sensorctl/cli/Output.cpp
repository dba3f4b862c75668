/*
 * Lays out tables of JSON cells as aligned text and as JSON, and takes over standard output so
 * that what other code prints there can be marked or hidden. Console::start puts a pipe in place
 * of descriptor 1 and keeps the real output as m_out. A reader thread takes the pipe's text apart
 * into lines and forwards them with "| " in front. sync sends a numbered marker down the same pipe
 * and waits until the reader has met it, so earlier output has been dealt with by then. The marker
 * count and the end flag are shared under m_mutex; stop must restore descriptor 1 before it can
 * join the thread.
 */
#include "Output.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string Table::cellText(size_t column, const Json& cell) const {
    const Column& c = m_columns[column];
    if (cell.is_null()) {
        return c.nullText;
    }
    if (cell.is_boolean()) {
        // False shows as "no" only beside "yes"; in a column with any other true text, such as
        // "*", it stays blank.
        return cell.get<bool>() ? c.trueText : (c.trueText == "yes" ? "no" : "");
    }
    return plainText(cell);
}

namespace {

// Columns a text takes on a terminal: its characters, not its UTF-8 bytes.
size_t displayWidth(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "café" is 5 bytes but 4
    // columns.
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Measures all cells first, then formats, since a width is known only after the last row. Short
// rows are filled with blanks and cells beyond the last column are ignored.
std::vector<std::string> Table::render(const std::string& indent) const {
    const size_t n = m_columns.size();
    std::vector<size_t> width(n, 0);
    std::vector<bool> numeric(n, true);
    bool heading = false;
    for (size_t c = 0; c < n; ++c) {
        width[c] = displayWidth(m_columns[c].title);
        heading = heading || !m_columns[c].title.empty();
    }
    for (const auto& row : m_rows) {
        for (size_t c = 0; c < n && c < row.size(); ++c) {
            width[c] = std::max(width[c], displayWidth(cellText(c, row[c])));
            // One non-blank cell that is not an integer makes the whole column left-aligned. Nulls
            // and blanks do not count, so a number column with gaps stays right-aligned.
            if (!row[c].is_number_integer() && !row[c].is_null() && !cellText(c, row[c]).empty()) {
                numeric[c] = false;
            }
        }
    }
    auto format = [&](const std::vector<std::string>& cells) {
        std::string line = indent;
        for (size_t c = 0; c < n; ++c) {
            const std::string cell = c < cells.size() ? cells[c] : "";
            const size_t pad = width[c] > displayWidth(cell) ? width[c] - displayWidth(cell) : 0;
            if (numeric[c]) {
                line.append(pad, ' ');
                line += cell;
            } else {
                line += cell;
                if (c + 1 < n) {
                    line.append(pad, ' ');
                }
            }
            if (c + 1 < n) {
                line += "  ";
            }
        }
        // Blank cells at the end of a row would otherwise leave padding and separators behind.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        return line;
    };
    std::vector<std::string> lines;
    if (heading) {
        std::vector<std::string> titles;
        for (const auto& col : m_columns) {
            titles.push_back(col.title);
        }
        lines.push_back(format(titles));
    }
    for (const auto& row : m_rows) {
        std::vector<std::string> cells;
        for (size_t c = 0; c < row.size() && c < n; ++c) {
            cells.push_back(cellText(c, row[c]));
        }
        lines.push_back(format(cells));
    }
    return lines;
}

// Uses the raw cells, not cellText, so numbers, booleans and nulls keep their type. A column
// without a jsonKey appears in the text only.
Json Table::toJson() const {
    Json list = Json::array();
    for (const auto& row : m_rows) {
        Json obj = Json::object();
        for (size_t c = 0; c < m_columns.size() && c < row.size(); ++c) {
            if (!m_columns[c].jsonKey.empty()) {
                obj[m_columns[c].jsonKey] = row[c];
            }
        }
        list.push_back(std::move(obj));
    }
    return list;
}

// Text lines are appended, but a second table under the same key replaces the first in `data`.
void Reply::table(const std::string& key, const Table& t, const std::string& indent) {
    for (auto& l : t.render(indent)) {
        text.push_back(std::move(l));
    }
    data[key] = t.toJson();
}

namespace {

// Stands on both sides of a sync number in the pipe. The reader treats it as a marker wherever it
// occurs.
const char kMark = '\x1e';

// Carries on after short writes and interrupted calls; on any other error the rest of the text is
// dropped without a report.
void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Removes only complete colour sequences, ESC [ digits and ';' up to 'm': "\033[1;31mred\033[0m"
// becomes "red". Other or cut-off sequences stay.
std::string stripColour(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
            size_t j = i + 2;
            while (j < line.size() && (isdigit(static_cast<unsigned char>(line[j])) || line[j] == ';')) {
                ++j;
            }
            if (j < line.size() && line[j] == 'm') {
                i = j;
                continue;
            }
        }
        out += line[i];
    }
    return out;
}

}  // namespace

Console::~Console() {
    // Destroying a std::thread that is still joinable ends the process, so it is joined first.
    stop();
}

bool Console::start(bool chatterToStderr, bool quiet, std::string& err) {
    // Text buffered so far belongs to the real output and must leave before descriptor 1 changes.
    fflush(stdout);
    m_origFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (m_origFd < 0) {
        err = std::string("cannot duplicate standard output: ") + strerror(errno);
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        err = std::string("cannot create a pipe: ") + strerror(errno);
        close(m_origFd);
        m_origFd = -1;
        return false;
    }
    // From here m_out owns m_origFd, and fclose(m_out) closes both.
    m_out = fdopen(m_origFd, "w");
    if (m_out == nullptr) {
        err = std::string("cannot open standard output: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        close(m_origFd);
        m_origFd = -1;
        return false;
    }
    dup2(fds[1], STDOUT_FILENO);
    // Descriptor 1 must be the pipe's only write end, or the reader would never see the end of the
    // input in stop().
    close(fds[1]);
    m_readFd = fds[0];
    m_targetFd = chatterToStderr ? STDERR_FILENO : m_origFd;
    m_quiet = quiet;
    // Asks about the target, as descriptor 1 is now a pipe and never a terminal.
    m_stripColour = isatty(m_targetFd) == 0;
    m_eof = false;
    // Started last, because the reader uses the fields set above without a lock.
    m_thread = std::thread([this] { reader(); });
    return true;
}

// `complete` tells whether the text ended in a newline. Unfinished text with something visible
// still gets a line of its own.
void Console::forward(const std::string& line, bool complete) {
    if (m_quiet) {
        return;
    }
    const std::string visible = stripColour(line);
    if (!complete && visible.find_first_not_of(" \t\r") == std::string::npos) {
        // Only colour codes (the reset after a message): no line of its own.
        if (!m_stripColour) {
            writeAll(m_targetFd, line);
        }
        return;
    }
    writeAll(m_targetFd, "| " + (m_stripColour ? visible : line) + "\n");
}

// `pending` holds bytes not yet examined and `partial` the current line so far. Reading "ab\ncd"
// and then "e\n" forwards "ab", keeps "cd", then forwards "cde".
void Console::reader() {
    std::string pending;
    std::string partial;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_readFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        pending.append(buf, static_cast<size_t>(n));
        size_t pos = 0;
        for (;;) {
            const size_t cut = pending.find_first_of(std::string("\n") + kMark, pos);
            if (cut == std::string::npos) {
                partial += pending.substr(pos);
                pos = pending.size();
                break;
            }
            if (pending[cut] == '\n') {
                forward(partial + pending.substr(pos, cut - pos), true);
                partial.clear();
                pos = cut + 1;
                continue;
            }
            const size_t end = pending.find(kMark, cut + 1);
            // The marker's second half has not arrived. Its text stays in `pending` and is
            // searched again after the next read.
            if (end == std::string::npos) {
                partial += pending.substr(pos, cut - pos);
                pos = cut;  // keep the unfinished marker
                break;
            }
            partial += pending.substr(pos, cut - pos);
            // A marker ends an unfinished line, so that sync() does not return with text still
            // held back.
            if (!partial.empty()) {
                forward(partial, false);
                partial.clear();
            }
            const unsigned long seq = strtoul(pending.substr(cut + 1, end - cut - 1).c_str(), nullptr, 10);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_seqSeen = std::max(m_seqSeen, seq);
            }
            m_cond.notify_all();
            pos = end + 1;
        }
        pending.erase(0, pos);
    }
    if (!(partial + pending).empty()) {
        forward(partial + pending, false);
    }
    // Set under the lock so that a sync() about to wait cannot miss it; without it, one would sit
    // out its full time limit.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eof = true;
    m_cond.notify_all();
}

void Console::sync() {
    if (!m_thread.joinable()) {
        fflush(stdout);
        return;
    }
    // The marker bypasses stdio, so buffered text must go into the pipe first or it would arrive
    // after the marker.
    fflush(stdout);
    unsigned long seq;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        seq = ++m_seqSent;
    }
    writeAll(STDOUT_FILENO, std::string(1, kMark) + std::to_string(seq) + kMark);
    std::unique_lock<std::mutex> lock(m_mutex);
    // Gives up after 5 seconds, so a stalled reader cannot hang the caller; the return does not
    // tell the two cases apart.
    m_cond.wait_for(lock, std::chrono::seconds(5), [&] { return m_eof || m_seqSeen >= seq; });
}

void Console::stop() {
    if (!m_thread.joinable()) {
        return;
    }
    // Must come before dup2, so that the last buffered text still goes through the pipe and is
    // marked like the rest.
    fflush(stdout);
    fflush(m_out);
    dup2(m_origFd, STDOUT_FILENO);  // closes the pipe's only writer
    m_thread.join();
    close(m_readFd);
    m_readFd = -1;
    // Closes m_origFd as well. It has to wait for the join, since the reader may be writing to
    // that descriptor until then.
    fclose(m_out);
    m_out = nullptr;
    m_origFd = -1;
}

// What a command answers, how it is printed, and where the library's own
// console lines go.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Json.h"

// A command that cannot be carried out; nothing was changed unless the text says so.
class CommandError : public std::runtime_error {
  public:
    explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

// Aligned text table that is also a JSON array of objects.
class Table {
  public:
    struct Column {
        std::string title;             // heading for people ("" prints no heading row)
        std::string jsonKey;           // member name in JSON ("" leaves it out of JSON)
        std::string trueText = "yes";  // how true is shown (false: "", or "no" when this is "yes")
        std::string nullText = "";     // how null is shown
    };
    explicit Table(std::vector<Column> columns) : m_columns(std::move(columns)) {}
    void row(std::vector<Json> cells) { m_rows.push_back(std::move(cells)); }
    size_t size() const { return m_rows.size(); }
    std::vector<std::string> render(const std::string& indent = "") const;
    Json toJson() const;

  private:
    std::vector<Column> m_columns;
    std::vector<std::vector<Json>> m_rows;
    std::string cellText(size_t column, const Json& cell) const;
};

// The answer of one command: data for JSON, lines for people.
struct Reply {
    Json data = Json::object();
    std::vector<std::string> text;

    // Prints at once what a long command sees while it runs: the text, or
    // in JSON mode the object (when it is not null). Set by the runner.
    std::function<void(const std::string& text, const Json& data)> emit;

    void line(const std::string& s) { text.push_back(s); }
    void field(const std::string& key, Json value) { data[key] = std::move(value); }
    void table(const std::string& key, const Table& t, const std::string& indent = "");
};

// Forwards everything written to standard output (fd 1) by the library to the
// tool's stream or to stderr, each line prefixed with "| ". The tool writes its
// own output to out(), the original standard output.
class Console {
  public:
    Console() = default;
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // chatterToStderr: library lines go to stderr (JSON mode). quiet: dropped.
    bool start(bool chatterToStderr, bool quiet, std::string& err);
    // Waits until every line the library printed so far has been forwarded.
    void sync();
    // Puts standard output back; the library's later prints go there directly.
    void stop();

    FILE* out() const { return m_out != nullptr ? m_out : stdout; }
    // Output stream for the prompt (the terminal), also while forwarding.
    FILE* terminal() const { return out(); }

  private:
    void reader();
    // complete: the line ended with a newline (else it is cut at a sync).
    void forward(const std::string& line, bool complete);

    FILE* m_out = nullptr;
    int m_origFd = -1;
    int m_readFd = -1;
    int m_targetFd = -1;
    bool m_quiet = false;
    bool m_stripColour = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    unsigned long m_seqSent = 0;
    unsigned long m_seqSeen = 0;
    bool m_eof = false;
};

// The JSON API of sensorctl serve: one call per resource, on the session of
// the run through its operations (Operations.h). Calls that change something
// take the session's lock, the others share it; the library's own locks do
// the rest.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "Json.h"
#include "Session.h"

using json = Json;

// A request that cannot be carried out: its HTTP status, the field it names
// ("" for none) and the reason. Nothing was changed.
class ApiError : public std::runtime_error {
  public:
    ApiError(int status, std::string field, const std::string& reason, json extra = json::object())
        : std::runtime_error(reason),
          m_status(status),
          m_field(std::move(field)),
          m_extra(std::move(extra)) {}
    int status() const { return m_status; }
    const std::string& field() const { return m_field; }
    json body() const;

  private:
    int m_status;
    std::string m_field;
    json m_extra;
};

// The settings page of one channel as the browser draws it: the tabs of the
// trimmed style in document order, their groups and items with control,
// current and factory value. The model is drawn from the session's page and
// kept while the session keeps that page; only the values are read again.
class PageCache {
  public:
    // The model of a channel, as JSON text. Any thread.
    std::string text(Session& s, int ch);

  private:
    // What one page makes, not changed once built.
    // NOLINTNEXTLINE(bugprone-exception-escape): its implicit moves are those of nlohmann::json, noexcept
    struct Model {
        json model;  // value, differs and scheme as placeholders
        std::vector<int> keys;
        std::vector<int> factory;
        std::vector<bool> hasFactory;
        std::vector<bool> noValue;  // the style's value that sets none is the layer's default, no difference
        // The model's text cut where the values go: parts[i] comes before
        // slots[i], the last part after the last slot. Empty when the text
        // could not be cut; the model is then printed whole.
        struct Slot {
            char what;  // 'v' value, 'd' differs, 's' scheme
            size_t item;
        };
        std::vector<std::string> parts;
        std::vector<Slot> slots;
    };
    // One reading of the channel's values for the model.
    struct Reading {
        std::shared_ptr<const Model> model;
        std::vector<int> values;
        std::vector<bool> read;
        int scheme = -1;
    };
    static std::shared_ptr<const Model> build(Session& s, int ch, const Session::Page& page);
    static void cut(Model& m);
    std::shared_ptr<const Reading> reading(Session& s, int ch);
    void readRound(Session& s, int ch, std::unique_lock<std::mutex>& guard);
    std::mutex m_mutex;  // all below
    std::condition_variable m_roundEnded;
    std::shared_ptr<const Session::Page> m_page;
    std::shared_ptr<const Model> m_model;
    // Readings go in rounds, one at a time: a caller takes the round under
    // way, else begins one, so those who come meanwhile share it.
    uint64_t m_roundsBegun = 0;
    uint64_t m_roundsEnded = 0;
    bool m_reading = false;
    std::shared_ptr<const Reading> m_last;
};

class Api {
  public:
    explicit Api(Session& s);

    int channelCount() const { return static_cast<int>(m_s.controllers.size()); }
    // A channel number from a path, 1 to the number of channels; else 404.
    int channelArg(const std::string& text) const;

    json channels();
    std::string page(int ch);
    // keys: "" for the whole current scheme, else names or numbers separated by commas.
    json params(int ch, const std::string& keys);
    json param(int ch, const std::string& key);
    json setParam(int ch, const std::string& key, const json& body);
    json setParams(int ch, const json& body);
    // flush; with "all": true every scheme with unsaved changes (flush --all).
    json flush(int ch, const json& body);
    json scheme(int ch);
    json mode(int ch);
    json last(int ch);
    json status(int ch);
    json setScheme(int ch, const json& body);
    json setMode(int ch, const json& body);
    json restore(int ch, const std::string& key);
    json reset(int ch, const json& body);

    json sim();
    json setDayNight(int ch, const json& body);
    json setClock(const json& body);
    json setFailure(const std::string& key, const json& body);
    json clearFailure(const std::string& key);
    json setRanges(const json& body);

    // The live state of every channel: scheme, day/night, selection, scheme
    // mode and the schemes with unsaved changes.
    json state();

  private:
    unsigned keyArg(int ch, const std::string& word);
    int valueArg(int ch, unsigned key, const json& value, bool raw, const std::string& field);
    json setOne(int ch, unsigned key, int value, bool raw);
    json stateOf(int ch);

    Session& m_s;
    std::map<int, PageCache> m_pages;  // one per channel, made with the Api
};

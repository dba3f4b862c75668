// A small JSON value: enough for one object per command.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class Json {
  public:
    enum class Type { Null, Bool, Int, String, Array, Object };

    Json() : m_type(Type::Null) {}
    Json(bool b) : m_type(Type::Bool), m_bool(b) {}
    template <class T, class = std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value>>
    Json(T n) : m_type(Type::Int), m_int(static_cast<long long>(n)) {}
    Json(const char* s) : m_type(Type::String), m_str(s) {}
    Json(std::string s) : m_type(Type::String), m_str(std::move(s)) {}

    static Json array() { return Json(Type::Array); }
    static Json object() { return Json(Type::Object); }

    Type type() const { return m_type; }
    bool isInt() const { return m_type == Type::Int; }
    long long asInt() const { return m_int; }
    const std::string& asString() const { return m_str; }
    size_t size() const { return m_type == Type::Array ? m_items.size() : m_members.size(); }

    // Appends to an array.
    Json& push(Json value);
    // Sets a member of an object; an existing member keeps its place.
    Json& set(const std::string& key, Json value);
    // Text of a scalar for tables: numbers in decimal, strings as they are.
    std::string plain() const;

    std::string dump() const;

  private:
    explicit Json(Type t) : m_type(t) {}
    void dumpTo(std::string& out) const;

    Type m_type;
    bool m_bool = false;
    long long m_int = 0;
    std::string m_str;
    std::vector<Json> m_items;
    std::vector<std::pair<std::string, Json>> m_members;
};

// A JSON string literal; invalid UTF-8 becomes U+FFFD.
std::string jsonQuote(const std::string& text);

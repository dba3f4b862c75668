// The ONVIF account and WS-Security UsernameToken with PasswordDigest:
// Base64(SHA-1(nonce + created + password)), Created within 5 minutes of the
// clock and not before the server started, each nonce with its Created
// accepted once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <tinyxml.h>
#include <unordered_map>
#include <vector>

#include "NonceSet.h"

class OnvifAccount {
  public:
    OnvifAccount();
    OnvifAccount(const OnvifAccount&) = delete;
    OnvifAccount& operator=(const OnvifAccount&) = delete;
    ~OnvifAccount();

    // Reads "user:password" from a file that only its owner may read or
    // write; false with the reason (which never holds the password).
    bool load(const std::string& path, std::string& err);

    // Checks the Security header of a request (null: none); throws the
    // not-authorized fault when it does not prove the account.
    // `body` is the whole request (a token serves one request).
    void check(const TiXmlElement* header, const std::string& body);
    // Whether the header carries a UsernameToken at all.
    static bool hasToken(const TiXmlElement* header);

    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }

    // The first second whose Created is accepted: the one after the
    // construction, so that a request of an earlier run (whose Created has
    // whole seconds) is never taken. The server answers from then on.
    std::chrono::system_clock::time_point acceptsFrom() const {
        return Clock::time_point(std::chrono::seconds(m_start));
    }

    // The window either side of the clock for Created, and how long a nonce is kept.
    static constexpr std::chrono::seconds kWindow{300};
    // How long after its first use a token may serve other requests, and how many.
    static constexpr std::chrono::seconds kReuse{1};
    static const size_t kMaxReuse = 16;

  private:
    using Clock = std::chrono::system_clock;
    // Accepts a token (its nonce and Created) with a proven Created `when` for
    // the request `body`, or throws: a token serves one request, and others
    // only within kReuse of its first use.
    void spend(const std::string& token, const std::string& body, long long when, long long now);
    // Keeps only the keys of the tokens whose second of reuse has passed, and
    // forgets the spans whose every token has left the window.
    void sweep(long long now);
    // The first 16 bytes of the text's SHA-1.
    static NonceKey keyOf(const std::string& text);

    std::string m_user;
    std::string m_password;
    // Seconds since the epoch of acceptsFrom(): an earlier Created may have
    // been used with a server before this one.
    long long m_start;
    std::mutex m_mutex;
    // A token is kept as the first 16 bytes of its SHA-1. While it may serve
    // other requests: when it was first used, its Created, and the requests
    // it served, with the tokens first used in the same second.
    struct Uses {
        Clock::time_point first;
        long long when;
        std::vector<NonceKey> requests;
    };
    struct Second {
        long long second;
        std::unordered_map<NonceKey, Uses, NonceHash> uses;
    };
    std::deque<Second> m_recent;
    // Then only its key, in the set of the span of seconds in which its
    // Created leaves the window: a replay has the same Created, so a request
    // looks in one set whatever the rate, and a span is forgotten whole once
    // all of it has passed. The memory follows the window.
    struct Span {
        long long number = -1;
        NonceSet keys;
    };
    std::vector<Span> m_spans;  // by span number modulo their count
};

// xs:dateTime in UTC ("2026-12-24T07:30:00Z", fractions and offsets allowed)
// as seconds since the epoch (fractions dropped), years 1970 to 9999; false
// when the text is not one.
bool parseDateTime(const std::string& text, long long& secondsSinceEpoch);

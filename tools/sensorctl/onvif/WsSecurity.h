// The ONVIF account and WS-Security UsernameToken with PasswordDigest:
// Base64(SHA-1(nonce + created + password)), Created within 5 minutes of the
// clock and not before the server started, each nonce with its Created
// accepted once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <tinyxml.h>
#include <unordered_map>
#include <vector>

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
    // A nonce is kept as the first 16 bytes of its SHA-1, in a set and in the
    // bucket of the second its Created leaves the window: each request costs
    // the same whatever the rate, and the memory follows the window.
    struct NonceKey {
        uint64_t a;
        uint64_t b;
        bool operator==(const NonceKey& o) const { return a == o.a && b == o.b; }
    };
    struct NonceHash {
        size_t operator()(const NonceKey& k) const {
            return static_cast<size_t>(k.a ^ (k.b * 0x9e3779b97f4a7c15ULL));
        }
    };
    // Accepts a token (its nonce and Created) with a proven Created `when` for
    // the request `body`, or throws: a token serves one request, and others
    // only within kReuse of its first use.
    void spend(const std::string& token, const std::string& body, long long when, long long now);
    // Forgets the nonces whose second has passed.
    void sweep(long long now);
    // The first 16 bytes of the text's SHA-1.
    static NonceKey keyOf(const std::string& text);

    std::string m_user;
    std::string m_password;
    // Seconds since the epoch of acceptsFrom(): an earlier Created may have
    // been used with a server before this one.
    long long m_start;
    std::mutex m_mutex;
    // A token's uses: when it was first used, and the requests it served.
    struct Uses {
        Clock::time_point first;
        std::vector<NonceKey> requests;
    };
    std::unordered_map<NonceKey, Uses, NonceHash> m_nonces;
    std::vector<std::vector<NonceKey>> m_expiry;  // by expiry second modulo its size
    long long m_swept;                            // every second up to this one is swept
};

// xs:dateTime in UTC ("2026-12-24T07:30:00Z", fractions and offsets allowed)
// as seconds since the epoch (fractions dropped), years 1970 to 9999; false
// when the text is not one.
bool parseDateTime(const std::string& text, long long& secondsSinceEpoch);

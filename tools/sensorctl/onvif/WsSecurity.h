// The ONVIF account and WS-Security UsernameToken with PasswordDigest:
// Base64(SHA-1(nonce + created + password)), Created within 5 minutes of the
// clock, each nonce with its Created accepted once.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <tinyxml.h>

class OnvifAccount {
  public:
    OnvifAccount() = default;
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

    // The window either side of the clock for Created, and how long a nonce is kept.
    static constexpr std::chrono::seconds kWindow{300};
    // How long after its first use a token may serve other requests, and how many.
    static constexpr std::chrono::seconds kReuse{1};
    static const size_t kMaxReuse = 16;

  private:
    using Clock = std::chrono::system_clock;
    std::string m_user;
    std::string m_password;
    std::mutex m_mutex;
    struct Token {
        Clock::time_point forget;  // when its Created has left the window
        Clock::time_point firstUse;
        std::vector<std::string> requests;  // SHA-1 of each request it served
    };
    std::map<std::string, Token> m_nonces;  // nonce and Created -> its uses
};

// xs:dateTime in UTC ("2026-12-24T07:30:00Z", fractions and offsets allowed);
// false when the text is not one.
bool parseDateTime(const std::string& text, std::chrono::system_clock::time_point& out);

// The event service: properties and pull-point subscriptions over Events.
#include <cmath>
#include <ctime>

#include "Events.h"
#include "OnvifCall.h"
#include "OnvifService.h"

namespace onvif {

namespace {

using soap::Answer;
using Clock = Events::Clock;

const char* const kConcreteSet = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
const char* const kXs = "http://www.w3.org/2001/XMLSchema";
// The life of a subscription whose request names no termination time.
const std::chrono::seconds kDefaultLife{60};
// PullMessages waits at most this long, whatever the client's Timeout.
const std::chrono::seconds kMaxPullWait{10};
const int kMaxMessages = 100;

// Formats a time in UTC with whole seconds; fractions are dropped. parseDateTime reads the same
// form back.
std::string isoTime(Clock::time_point t) {
    const time_t secs = Clock::to_time_t(t);
    struct tm utc = {};
    gmtime_r(&secs, &utc);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

// xs:duration of days, hours, minutes and seconds ("PT60S", "PT1M", "P1DT2H");
// false for anything else.
bool readDuration(const std::string& t, std::chrono::milliseconds& out) {
    // The shortest valid text has three characters, such as P1D. Demanding a P at the start also
    // rules out negative durations.
    if (t.size() < 3 || t.size() > 40 || t[0] != 'P') {
        return false;
    }
    double total = 0;
    bool time = false;
    bool any = false;
    size_t i = 1;
    while (i < t.size()) {
        // The T separates days from the clock units and is accepted once. For P1DT2H the loop adds
        // 86400, passes the T, adds 7200 and ends with 93600 seconds.
        if (t[i] == 'T' && !time) {
            time = true;
            ++i;
            continue;
        }
        size_t end = i;
        while (end < t.size() && (isdigit(static_cast<unsigned char>(t[end])) || t[end] == '.')) {
            ++end;
        }
        // Fails on a unit without a number and on a number without a unit.
        if (end == i || end == t.size()) {
            return false;
        }
        const double v = atof(t.substr(i, end - i).c_str());
        const char unit = t[end];
        // Days count just before the T, and hours, minutes and seconds just after it. P1M, which
        // would be a month, is therefore refused and not taken for a minute; years and months have
        // no fixed length.
        if (unit == 'D' && !time) {
            total += v * 86400;
        } else if (unit == 'H' && time) {
            total += v * 3600;
        } else if (unit == 'M' && time) {
            total += v * 60;
        } else if (unit == 'S' && time) {
            total += v;
        } else {
            return false;
        }
        any = true;
        i = end + 1;
    }
    // The bound of ten million seconds, about 115 days, keeps the conversion to milliseconds well
    // within range. Zero passes: PT0S is a valid wait, while terminationArg turns it down as an
    // end time.
    if (!any || total > 1e7) {
        return false;
    }
    out = std::chrono::milliseconds(static_cast<long long>(std::llround(total * 1000)));
    return true;
}

bool parseDateTime(const std::string& t, Clock::time_point& out) {
    struct tm tm = {};
    const char* end = strptime(t.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    // tm_year counts from 1900, so this admits the years 1970 to 3000.
    if (end == nullptr || tm.tm_year < 70 || tm.tm_year > 1100) {
        return false;
    }
    // Skips a fraction of a second, so 10:00:00.750Z is read as 10:00:00Z.
    while (*end == '.' || isdigit(static_cast<unsigned char>(*end))) {
        ++end;
    }
    // A time without a zone is taken as UTC. An offset such as +02:00 is refused, because the
    // conversion below would ignore it.
    if (std::string(end) != "Z" && *end != '\0') {
        return false;
    }
    out = Clock::from_time_t(timegm(&tm));
    return true;
}

// An absolute or relative termination time, bounded by the longest life.
Clock::time_point terminationArg(const TiXmlElement* e, Clock::time_point now) {
    const std::string t = soap::text(e);
    if (t.empty()) {
        return now + kDefaultLife;
    }
    std::chrono::milliseconds d;
    Clock::time_point when;
    // The two forms cannot be confused: a duration starts with P and a date with a digit.
    if (readDuration(t, d)) {
        when = now + d;
    } else if (!parseDateTime(t, when)) {
        throw soap::Fault(
            400, "env:Sender", {"ter:InvalidArgVal"},
            "the termination time '" + t + "' is neither an xs:duration nor an xs:dateTime in UTC");
    }
    // Catches a duration of zero as well as a date gone by, so a subscription is not created
    // already expired.
    if (when <= now) {
        throw soap::Fault(400, "env:Sender", {"ter:InvalidArgVal"}, "the termination time is in the past");
    }
    // A longer wish is cut to the limit without a fault. Callers report the returned value, so the
    // client learns the real end from the reply.
    return std::min(when, now + Events::kMaxLife);
}

Events& events(Call& c) {
    return c.service.events();
}

// Gives the id of the subscription the call is addressed to, or throws; 0 stands for none. The
// subscription can still end after this check, which is why pullMessages also looks at the result
// of pull.
unsigned subscription(Call& c) {
    if (c.subscription == 0 || !events(c).exists(c.subscription)) {
        throw soap::Fault(400, "env:Sender", {"ter:InvalidArgVal", "ter:ResourceUnknownFault"},
                          "no such subscription (it ended or expired)");
    }
    return c.subscription;
}

void getEventServiceCapabilities(Call& c) {
    addServiceCaps(c, c.out, soap::kTev);
}

void describe(TiXmlElement* parent, const char* name,
              const std::vector<std::pair<const char*, const char*>>& items) {
    TiXmlElement* e = Answer::add(parent, name);
    for (const auto& it : items) {
        TiXmlElement* d = Answer::add(e, "tt:SimpleItemDescription");
        d->SetAttribute("Name", it.first);
        d->SetAttribute("Type", it.second);
    }
}

void getEventProperties(Call& c) {
    // The Type attributes hold prefixed names as plain text, so an xs prefix used there needs its
    // declaration in the reply.
    c.out->SetAttribute("xmlns:xs", kXs);
    Answer::add(c.out, "tev:TopicNamespaceLocation", "http://www.onvif.org/onvif/ver10/topics/topicns.xml");
    Answer::add(c.out, "wsnt:FixedTopicSet", "true");
    TiXmlElement* set = Answer::add(c.out, "wstop:TopicSet");
    TiXmlElement* source = Answer::add(set, "tns1:VideoSource");
    // The topic set is generated from the list in Events, so a topic added there is announced here
    // without further changes.
    for (const Events::Topic& t : Events::topics()) {
        const std::string path = t.path;
        // Drops the first segment, which the enclosing VideoSource element already stands for: a
        // path A/B gives tns1:B. A third segment would leave a slash in the element name, so paths
        // must have two.
        TiXmlElement* topic = Answer::add(source, ("tns1:" + path.substr(path.find('/') + 1)).c_str());
        topic->SetAttribute("wstop:topic", "true");
        TiXmlElement* d = Answer::add(topic, "tt:MessageDescription");
        d->SetAttribute("IsProperty", t.property ? "true" : "false");
        describe(d, "tt:Source", {{"VideoSourceToken", "tt:ReferenceToken"}});
        describe(d, "tt:Data", t.data);
    }
    Answer::add(c.out, "wsnt:TopicExpressionDialect", kConcreteSet);
    Answer::add(c.out, "wsnt:TopicExpressionDialect",
                "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete");
    Answer::add(c.out, "tev:MessageContentFilterDialect",
                "http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter");
    Answer::add(c.out, "tev:MessageContentSchemaLocation",
                "http://www.onvif.org/onvif/ver10/schema/onvif.xsd");
}

void createPullPointSubscription(Call& c) {
    // A filter is refused and not ignored, because the client would otherwise believe that it
    // receives a selection.
    if (soap::child(c.op, nullptr, "Filter") != nullptr) {
        throw soap::Fault(400, "env:Sender", {"ter:InvalidArgVal", "ter:InvalidFilterFault"},
                          "filters are not served: a subscription gets every topic");
    }
    // The same instant serves the calculation and the reply, so CurrentTime and TerminationTime
    // differ by the life granted: PT60S shows up as 60 seconds.
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = terminationArg(soap::child(c.op, nullptr, "InitialTerminationTime"), now);
    const unsigned id = events(c).create(until);
    // An id of 0 means that no place was free, so it is not a usable subscription.
    if (id == 0) {
        throw soap::Fault(500, "env:Receiver", {"ter:Action", "ter:OutofPullPoints"},
                          "too many subscriptions (" + num(Events::kMaxSubscriptions) +
                              "); unsubscribe one or let it expire");
    }
    TiXmlElement* ref = Answer::add(c.out, "tev:SubscriptionReference");
    // The id ends the address, as in a path followed by /7, and the client sends its later calls
    // for this subscription there.
    Answer::add(ref, "wsa:Address", c.base + kPullPointPath + ("/" + num(id)));
    Answer::add(c.out, "wsnt:CurrentTime", isoTime(now));
    Answer::add(c.out, "wsnt:TerminationTime", isoTime(until));
}

void addMessage(TiXmlElement* parent, const Events::Message& m) {
    TiXmlElement* n = Answer::add(parent, "wsnt:NotificationMessage");
    Answer::add(n, "wsnt:Topic", m.topic)->SetAttribute("Dialect", kConcreteSet);
    TiXmlElement* msg = Answer::add(Answer::add(n, "wsnt:Message"), "tt:Message");
    msg->SetAttribute("UtcTime", isoTime(m.time));
    // An empty operation leaves the attribute out. The pointer is read without a test, so it must
    // not be null.
    if (m.operation[0] != '\0') {
        msg->SetAttribute("PropertyOperation", m.operation);
    }
    TiXmlElement* src = Answer::add(Answer::add(msg, "tt:Source"), "tt:SimpleItem");
    src->SetAttribute("Name", "VideoSourceToken");
    src->SetAttribute("Value", "VideoSource_" + num(m.channel));
    TiXmlElement* data = Answer::add(msg, "tt:Data");
    for (const Events::Item& it : m.data) {
        TiXmlElement* e = Answer::add(data, "tt:SimpleItem");
        e->SetAttribute("Name", it.name);
        e->SetAttribute("Value", it.value);
    }
}

// Checks the subscription, the Timeout and the MessageLimit before it waits, so a bad request
// fails at once.
void pullMessages(Call& c) {
    const unsigned id = subscription(c);
    std::chrono::milliseconds wait;
    if (!readDuration(soap::text(soap::child(c.op, nullptr, "Timeout")), wait)) {
        throw soap::senderFault("InvalidArgVal", "",
                                "PullMessages needs a Timeout (an xs:duration such as PT5S)");
    }
    long long limit = 0;
    const std::string limitText = soap::text(soap::child(c.op, nullptr, "MessageLimit"));
    if (!parseInt(limitText, limit) || limit < 1) {
        throw soap::senderFault("InvalidArgVal", "", "PullMessages needs a MessageLimit of 1 or more");
    }
    std::vector<Events::Message> got;
    // Both wishes are capped, not refused: PT60S waits at most 10 seconds and a limit of 1000
    // yields at most 100 messages. The limit is capped as a long long before it is narrowed to
    // size_t.
    if (!events(c).pull(id, std::min<std::chrono::milliseconds>(wait, kMaxPullWait),
                        static_cast<size_t>(std::min<long long>(limit, kMaxMessages)), got)) {
        throw soap::Fault(400, "env:Sender", {"ter:InvalidArgVal", "ter:ResourceUnknownFault"},
                          "the subscription ended while waiting");
    }
    // Read after the wait, so the reply carries the time at which it is sent. The termination time
    // is fetched now too, as another call may have renewed the subscription meanwhile.
    Answer::add(c.out, "tev:CurrentTime", isoTime(Clock::now()));
    Answer::add(c.out, "tev:TerminationTime", isoTime(events(c).termination(id)));
    for (const Events::Message& m : got) {
        addMessage(c.out, m);
    }
}

// The new end counts from now and not from the old end, so a renewal can also shorten a life:
// PT10S on a subscription with 50 seconds left ends it in 10.
void renew(Call& c) {
    const unsigned id = subscription(c);
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = terminationArg(soap::child(c.op, nullptr, "TerminationTime"), now);
    events(c).renew(id, until);
    Answer::add(c.out, "wsnt:TerminationTime", isoTime(until));
    Answer::add(c.out, "wsnt:CurrentTime", isoTime(now));
}

void unsubscribe(Call& c) {
    // The inner call throws for an unknown id, so a second Unsubscribe gets a fault instead of a
    // silent success.
    events(c).remove(subscription(c));
}

void setSynchronizationPoint(Call& c) {
    events(c).synchronize(subscription(c));
}

}  // namespace

// Creating a subscription goes through the events path, while the operations on an existing one
// use the pull-point path, whose address carries the id. Renew and Unsubscribe are registered
// under the WS-Notification namespace, not that of the event service.
const std::vector<Operation>& eventOperations() {
    const Access user = Access::User;
    const char* const tev = soap::kTev;
    static const std::vector<Operation> ops = {
        {kEventsPath, tev, "GetServiceCapabilities", "tev", getEventServiceCapabilities, user, Hold::None},
        {kEventsPath, tev, "GetEventProperties", "tev", getEventProperties, user, Hold::None},
        {kEventsPath, tev, "CreatePullPointSubscription", "tev", createPullPointSubscription, user,
         Hold::None},
        {kPullPointPath, tev, "PullMessages", "tev", pullMessages, user, Hold::None},
        {kPullPointPath, tev, "SetSynchronizationPoint", "tev", setSynchronizationPoint, user, Hold::None},
        {kPullPointPath, soap::kWsnt, "Renew", "wsnt", renew, user, Hold::None},
        {kPullPointPath, soap::kWsnt, "Unsubscribe", "wsnt", unsubscribe, user, Hold::None},
    };
    return ops;
}

}  // namespace onvif

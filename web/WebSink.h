// The watcher as the web page sees it: an event sink that keeps the latest
// frame (for the live view), the status and the running event.
//
// Everything the detection thread calls returns at once: frames are kept by
// reference, counters and the running event's line under a short lock.
// The HTTP threads read from it at any time.
#pragma once

#include "events/EventSink.h"
#include "web/LiveFeed.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

// What does not change while the watcher runs.
struct WatchIdentity {
    std::string name;   // of this watcher, for the page's title
    std::string source; // the source text (a password in a URL is not shown)
    bool live = false;
    cv::Size frameSize;
    std::time_t startedAt = 0;
};

class WebSink : public EventSink {
public:
    explicit WebSink(WatchIdentity identity);

    void line(const EventLine& line) override;
    void frame(const WatchedFrame& frame) override;
    void sourceState(SourceState state) override;

    LiveFeed& feed() { return live; }

    // {"name","source","live","state","frame","t","fps","width","height",
    //  "eventActive","events","startedAt","version"}
    nlohmann::ordered_json status();

    // The running event's start line with its "id", or null.
    nlohmann::ordered_json runningEvent();

private:
    using Clock = std::chrono::steady_clock;

    double measuredFps() const;

    const WatchIdentity identity;
    LiveFeed live;

    std::mutex mutex;
    SourceState state = SourceState::Running;
    long long frameIndex = -1;
    double frameT = 0.0;
    std::deque<Clock::time_point> recentFrames; // of the last seconds, for the rate
    int events = 0;
    nlohmann::ordered_json running; // null when no event runs
};

// The source text without the password of a URL's user information
// (rtsp://user:secret@camera/ becomes rtsp://user:***@camera/).
std::string sourceWithoutPassword(const std::string& source);

// LoadingOverlayModel: what the loading overlay shows at each moment, on the
// Clock. The progress value runs t from 0 to 1 over 25 s and shows
// 1 - e^(-3t); the message moves on every 3 s (cross-fading over 400 ms);
// when the page is ready the overlay exits over 1.2 s: a "Ready!" badge grows
// in with an elastic curve during the first half and the overlay fades out
// with an ease-out curve over the last 40 %. The fade can move in steps of a
// given length (each step showing the curve at its middle) where each new
// opacity costs a redraw of the whole window.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string_view>

#include "app/locale/translation.h"
#include "app/runtime/clock.h"

namespace brevina {

class LoadingOverlayModel {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr Millis progressDuration{25000};
    static constexpr Millis messagePeriod{3000};
    static constexpr Millis crossFadeDuration{400};
    static constexpr Millis exitDuration{1200};
    // In English; the overlay shows them translated.
    static constexpr std::array<std::string_view, 4> messages{trNoop("Preparing things…"),
                                                              trNoop("Setting things up…"),
                                                              trNoop("Loading resources…"), trNoop("Almost there…")};

    // `changed` runs when the message or the exiting flag changes; `finished`
    // when the exit animation has completed.
    LoadingOverlayModel(std::function<void()> changed, std::function<void()> finished);
    LoadingOverlayModel(const LoadingOverlayModel&) = delete;
    LoadingOverlayModel& operator=(const LoadingOverlayModel&) = delete;

    // Starts the animations; begins the exit at once when already ready.
    void start(bool ready);
    // The page's ready flag; a change from false to true begins the exit.
    void setReady(bool ready);
    // Lets the fade's opacity change only every `step` (zero: continuously).
    void setFadeStep(Millis step) { m_fadeStep = step; }

    bool exiting() const { return m_exiting; }
    bool finished() const { return m_finished; }
    std::string_view message() const { return messages[m_messageIndex]; }
    std::size_t messageIndex() const { return m_messageIndex; }

    // Values at the clock's current time.
    double progressFraction() const;        // 1 - e^(-3t)
    double exitProgress() const;            // 0..1 through the exit animation
    double badgeScale() const;              // elastic grow over the first half of the exit
    double opacity() const;                 // 1, then ease-out to 0 over the last 40 % of the exit, in steps if set

    // The curves, for any progress value in [0, 1].
    static double progressCurve(double t);
    static double elasticOut(double t);
    static double easeOut(double t);

private:
    void beginExit();
    void scheduleNextMessage();
    TimePoint now() const { return Clock::current().monotonicNow(); }

    std::function<void()> m_changed;
    std::function<void()> m_finished_callback;
    TimePoint m_started{};
    TimePoint m_exitStarted{};
    double m_frozenT = 0;  // progress t where the exit stopped it
    Millis m_fadeStep{0};
    std::size_t m_messageIndex = 0;
    bool m_ready = false;
    bool m_exiting = false;
    bool m_finished = false;
    Timer m_messageTimer;
    Timer m_exitTimer;
};

}  // namespace brevina

/*
 * Derives the overlay's progress, badge scale and opacity from the time elapsed since two stored
 * instants, the start and the beginning of the exit, so the getters can be asked at any moment and
 * keep no state between frames. Timers drive only the discrete changes: the next message and the
 * end of the exit. start() comes first, since progress is measured from the instant it stores; the
 * exit, once begun, is not undone.
 */
#include "app/shell/loading_overlay_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brevina {

namespace {

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double seconds(Millis d) { return std::chrono::duration<double>(d).count(); }

// A CSS-style cubic Bézier timing curve through (0,0), (x1,y1), (x2,y2), (1,1).
double cubicBezier(double x1, double y1, double x2, double y2, double x) {
    auto at = [](double a, double b, double s) {
        return 3 * a * (1 - s) * (1 - s) * s + 3 * b * (1 - s) * s * s + s * s * s;
    };
    double low = 0, high = 1;
    // Bisection for the curve parameter whose x matches: x must not fall as the parameter grows,
    // which holds for x1 and x2 within 0..1. Forty halvings narrow it to about 1e-12.
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2;
        (at(x1, x2, mid) < x ? low : high) = mid;
    }
    return at(y1, y2, (low + high) / 2);
}

}  // namespace

LoadingOverlayModel::LoadingOverlayModel(std::function<void()> changed, std::function<void()> finished)
    : m_changed(std::move(changed)), m_finished_callback(std::move(finished)) {}

void LoadingOverlayModel::start(bool ready) {
    m_started = now();
    m_ready = ready;
    if (ready) {
        beginExit();
        return;
    }
    scheduleNextMessage();
}

void LoadingOverlayModel::scheduleNextMessage() {
    m_messageTimer = Timer(messagePeriod, [this] {
        if (m_exiting) return;
        m_messageIndex = (m_messageIndex + 1) % messages.size();
        // Armed before the callback runs, so if the callback begins the exit, the cancel there
        // hits this new timer.
        scheduleNextMessage();
        auto changed = m_changed;
        if (changed) changed();
    });
}

void LoadingOverlayModel::setReady(bool ready) {
    // Only the change from false to true counts; going back to false during the exit does not stop
    // it.
    const bool becameReady = ready && !m_ready;
    m_ready = ready;
    if (becameReady && !m_exiting) beginExit();
}

void LoadingOverlayModel::beginExit() {
    m_messageTimer.cancel();
    // Ready after 10 s freezes t at 0.4, and the bar stays at 1 - e^(-1.2), about 0.70.
    m_frozenT = std::clamp(secondsBetween(m_started, now()) / seconds(progressDuration), 0.0, 1.0);
    m_exiting = true;
    m_exitStarted = now();
    m_exitTimer = Timer(exitDuration, [this] {
        m_finished = true;
        // The callback may destroy this model (the overlay leaves the screen).
        auto finished = m_finished_callback;
        if (finished) finished();
    });
    // Called last, when the exit's flag, start time and timer are all set for the callback to
    // read.
    if (m_changed) m_changed();
}

// At t = 1 this is about 0.95, so the bar never looks full.
double LoadingOverlayModel::progressCurve(double t) { return 1.0 - std::exp(-3.0 * std::clamp(t, 0.0, 1.0)); }

double LoadingOverlayModel::elasticOut(double t) {
    t = std::clamp(t, 0.0, 1.0);
    // The formula gives about 1.001 at t = 1; returning t makes the end exact.
    if (t == 0 || t == 1) return t;
    constexpr double period = 0.4;
    return std::pow(2.0, -10.0 * t) * std::sin((t - period / 4.0) * 2.0 * std::numbers::pi / period) + 1.0;
}

double LoadingOverlayModel::easeOut(double t) { return cubicBezier(0.0, 0.0, 0.58, 1.0, std::clamp(t, 0.0, 1.0)); }

double LoadingOverlayModel::progressFraction() const {
    const double t = m_exiting ? m_frozenT : secondsBetween(m_started, now()) / seconds(progressDuration);
    return progressCurve(t);
}

double LoadingOverlayModel::exitProgress() const {
    if (!m_exiting) return 0;
    return std::clamp(secondsBetween(m_exitStarted, now()) / seconds(exitDuration), 0.0, 1.0);
}

double LoadingOverlayModel::badgeScale() const {
    if (!m_exiting) return 0;
    // The curve overshoots: 120 ms into the exit, progress 0.1 becomes t = 0.2 and the scale is
    // 1.25.
    return elasticOut(std::min(1.0, exitProgress() / 0.5));
}

double LoadingOverlayModel::opacity() const {
    constexpr double fadeStart = 0.6;
    const double p = exitProgress();
    if (p <= fadeStart) return 1.0;
    if (p >= 1.0) return 0.0;
    double t = (p - fadeStart) / (1.0 - fadeStart);  // 0..1 through the fade
    if (m_fadeStep.count() > 0) {
        // The step as a share of the fade: 50 ms of 480 ms is about 0.104, so t = 0.25 falls in
        // step 2 and shows 0.26. The cap holds a shortened last step's middle at 1.
        const double step = seconds(m_fadeStep) / ((1.0 - fadeStart) * seconds(exitDuration));
        t = std::min(1.0, (std::floor(t / step) + 0.5) * step);
    }
    return 1.0 - easeOut(t);
}

}  // namespace brevina

/*
 * Limits console text in two steps: a counter over a time window decides whether a message passes,
 * and only one that passes is cut and escaped. The window opens with a message rather than on a
 * clock tick, and no timer closes it.
 */
#include "app/webview/console_gate.h"

namespace brevina {

std::string ConsoleGate::loggable(std::string_view text) {
    std::string_view kept = text;
    if (kept.size() > maxMessageBytes) {
        // A three-byte character starting at byte 8191 moves the cut from 8192 back to 8191.
        std::size_t end = maxMessageBytes;
        // Back to the start of a UTF-8 sequence, so no character is cut in two.
        while (end > 0 && (static_cast<unsigned char>(kept[end]) & 0xC0) == 0x80) --end;
        kept = kept.substr(0, end);
    }
    std::string line;
    line.reserve(kept.size() + 32);
    for (const char c : kept) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line += c;
    }
    if (kept.size() < text.size()) line += " [cut at " + std::to_string(kept.size()) + " bytes]";
    return line;
}

ConsoleGate::Admission ConsoleGate::admit(std::string_view text, std::chrono::steady_clock::time_point now) {
    Admission admission;
    if (!m_windowStart || now - *m_windowStart >= std::chrono::seconds(1)) {
        // After 130 messages in one window, the next window's first message carries a notice of 30
        // dropped.
        if (m_dropped > 0)
            admission.droppedNotice = std::to_string(m_dropped) + " console messages dropped (more than " +
                                      std::to_string(maxMessagesPerSecond) + " in a second)";
        m_windowStart = now;
        m_inWindow = 0;
        m_dropped = 0;
    }
    if (m_inWindow >= maxMessagesPerSecond) {
        ++m_dropped;
        return admission;
    }
    ++m_inWindow;
    admission.text = loggable(text);
    return admission;
}

}  // namespace brevina

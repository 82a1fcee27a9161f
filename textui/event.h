#pragma once
// The event record every control receives, and the toolkit's event kinds.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/terminal.h"

namespace textui {

class Control;

using EventType = std::int32_t;

// Kinds 0..4 are the terminal layer's own, copied unchanged.
inline constexpr EventType EventKey = platform::TermEventKey;
inline constexpr EventType EventResize = platform::TermEventResize;
inline constexpr EventType EventMouse = platform::TermEventMouse;
inline constexpr EventType EventError = platform::TermEventError;
inline constexpr EventType EventInterrupt = platform::TermEventInterrupt;
inline constexpr EventType EventRedraw = 107;
inline constexpr EventType EventClose = 108;
inline constexpr EventType EventActivate = 109;
inline constexpr EventType EventMove = 110;
inline constexpr EventType EventClick = 112;
inline constexpr EventType EventQuit = 114;
inline constexpr EventType EventCloseTop = 115;
inline constexpr EventType EventLayout = 116;
inline constexpr EventType EventScrollIntoView = 117;

inline constexpr std::uint8_t ModifierAlt = platform::ModifierAlt;
inline constexpr std::uint8_t ModifierMotion = platform::ModifierMotion;

struct Event {
    EventType Type = EventKey;
    std::uint8_t Mod = 0;
    std::string Msg;
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::optional<std::string> Err;
    std::uint16_t Key = 0;
    std::int32_t Ch = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::shared_ptr<Control> Target;
};

// The toolkit's form of a terminal event: every field copied, no message, no target.
Event FromTerminalEvent(const platform::TermEvent& tev);

}  // namespace textui

#pragma once

// Desktop notifications and progress in the dialects programs use (OSC 9, OSC 777 "notify", the
// chunked OSC 99 and the OSC 666 properties), the pane's unseen attention, and the text a
// notification is shown with.

#include "vt/ClientTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace OSC {

void handleOSC9(Terminal& terminal, std::string_view payload);
void handleOSC777(Terminal& terminal, std::string_view payload);
void handleKittyNotification(Terminal& terminal, std::string_view payload);
void handleOSC666(Terminal& terminal, std::string_view payload);

// The sink of every notification: the capability decides, the texts (cut to 255 bytes at a
// character boundary) become the pane's attention, and the shell client is told.
void dispatchNotification(Terminal& terminal, const NotificationRequest& request);
// The sink of every progress report: the window hears it at once; a change is stored and counted.
void publishProgress(Terminal& terminal, std::uint8_t state, std::int32_t value);

struct ResolvedNotification {
    std::string title;
    std::string body;
    bool hasTitle = false;
};
// The title and body a notification is shown with: sanitized, trimmed of trailing separators,
// bounded to 120 columns; a lone body becomes the title and a body repeating the title goes.
ResolvedNotification resolveNotificationDisplay(std::string_view title, std::string_view body);

void oscH_notification(Terminal& terminal, std::string_view text);
void oscH_kittyNotification(Terminal& terminal, std::string_view text);
void oscH_progressProperties(Terminal& terminal, std::string_view text);
void oscH_urxvtModule(Terminal& terminal, std::string_view text);

} // namespace OSC

// The pane's attention the user has not seen: a bell, a notification and its texts.
struct UnseenAttention {
    bool bellPending = false;
    bool notificationAttention = false;
    std::string_view attentionTitle;
    std::string_view attentionBody;
};

// Progress as last published; 0 and 0 without a terminal. Either output may be null.
void getProgress(const Terminal* terminal, std::uint8_t* state, std::uint8_t* value);
UnseenAttention unseenAttention(const Terminal* terminal);
// Clears the attention; true (and bellCount advanced) when there was any.
bool markAttentionSeen(Terminal& terminal);

} // namespace Halcyrune

#pragma once
// The preferences window: seven tabs whose controls show and change the processing preferences and
// display options. Every change is announced on the notification centre; the queue controller stores it.

#include <memory>

class QWidget;

namespace aurelith {

class NotificationCenter;
class PreferenceStore;

/// A preferences window over parent showing what store holds; center must outlive it. Create one per run
/// (its values persist between showings) and destroy it before parent.
std::unique_ptr<QWidget> createPreferencesWindow(NotificationCenter& center, PreferenceStore& store,
                                                 QWidget* parent);

} // namespace aurelith

#pragma once
#include <string>

class QWidget;

namespace quenlor::vcl {

// The error box adds a full stop when the text is not empty and its last byte
// is above '.' (so after letters, digits, umlauts and ':' but not after
// ' ', ')', '!', ',' or '-').
std::string withErrorFullStop(std::string text);

// Modal boxes; texts are UTF-8 and shown as plain text. `owner` may be null.
// Plain box: application title, no icon, "OK" (Enter and Esc close it);
// centred on the screen.
void showMessageBox(QWidget* owner, const std::string& text);
// "Bestätigung", question icon, "&Ja" (Enter) and "&Nein" (Esc); true only
// for "&Ja" - closing by the frame counts as "&Nein". Centred on the screen.
bool showConfirmation(QWidget* owner, const std::string& text);
// Application title, error icon, "OK"; the text gets the full stop above.
void showErrorBox(QWidget* owner, const std::string& text);
// The ZIP writer's own box: application title, no icon, one "OK" button.
void showWriterBox(QWidget* owner, const std::string& text);

}  // namespace quenlor::vcl

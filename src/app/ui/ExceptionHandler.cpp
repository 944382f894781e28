/*
 * Turns exceptions that escape Qt's event delivery into message boxes. notify catches anything,
 * HandleCurrentException rethrows it to tell std exceptions from all others, and HandleException
 * picks the icon and shows the text.
 */
#include "app/ui/ExceptionHandler.h"

#include "app/GlobalObject.h"
#include "engine/ConvertException.h"
#include "platform/Dialogs.h"

QString ExceptionMessageText(const QString& message) {
    // "Disk full" becomes "Disk full." but "Done!" stays as it is, because '!' sorts before '.'.
    // An empty message stays empty.
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

void HandleException(const std::exception& error) {
    if (dynamic_cast<const EAccessViolation*>(&error)) return;
    const QString text = ExceptionMessageText(QString::fromUtf8(error.what()));
    const bool conversion = dynamic_cast<const ConvertException*>(&error) != nullptr;
    CurrentDialogs().MessageBox(text, QString::fromLatin1(kAppTitle), TMsgButtons::OK,
                                conversion ? TMsgIcon::Warning : TMsgIcon::Error);
}

void HandleCurrentException() {
    try {
        throw;
    } catch (const std::exception& error) {
        HandleException(error);
    } catch (...) {
        // A non-std exception is shown as "Unknown error." with the error icon.
        HandleException(std::runtime_error("Unknown error"));
    }
}

bool TKeltoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleCurrentException();
    }
    // After an exception has been shown, the event is reported as not handled.
    return false;
}

#pragma once
// The global exception handler: every error that escapes a handler of the windows ends up
// here and is shown in a message box; the program goes on.

#include <QApplication>

#include <exception>
#include <stdexcept>

// An access to memory that is not there, reported by code that detects it. The handler
// swallows it without a message: the program goes on.
class EAccessViolation : public std::runtime_error {
public:
    explicit EAccessViolation(const std::string& msg) : std::runtime_error(msg) {}
};

// The message as shown: a full stop is appended when the text does not end in one (or in
// a character that sorts before it).
QString ExceptionMessageText(const QString& message);

// Shows the error: a conversion error (ConvertException) with a warning icon, any other
// with an error icon, both titled with the application's title, through CurrentDialogs();
// an access violation is not shown.
void HandleException(const std::exception& error);
// The same for the exception being handled (inside a catch block).
void HandleCurrentException();

// The application object of the converter: errors escaping an event handler reach
// HandleException instead of ending the program.
class TKeltoApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

// kelto-cli formats | format [CODE] | param [NAME [VALUE]] | param --default

#include "cli/ProfileCommands.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>

#include "app/GlobalObject.h"
#include "profiles/FormatCatalogue.h"
#include "profiles/ParameterRules.h"
#include "profiles/ProfileFile.h"
#include "profiles/TextValues.h"

namespace {

// Converts Qt text to the local 8-bit encoding that printf needs.
std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }

// The parser names the program by its path; the usage line names the subcommand.
std::string HelpText(const QCommandLineParser& parser, const QString& command) {
    QString text = parser.helpText();
    const qsizetype eol = text.indexOf('\n');
    const qsizetype options = text.indexOf(" [options]");
    // For example, "Usage: /opt/bin/kelto-cli [options] [CODE]" becomes "Usage: kelto-cli format
    // [options] [CODE]"; 7 is the length of "Usage: ".
    if (text.startsWith("Usage: ") && options > 0 && options < eol)
        text.replace(7, options - 7, QStringLiteral("kelto-cli ") + command);
    return Local(text);
}

// Parses the command's arguments; returns -1 to go on, else the exit status.
int Parse(QCommandLineParser& parser, const QStringList& args, const QString& command) {
    // -h/--help is added here, after the options the command has already added.
    const QCommandLineOption helpOption(QStringList{"h", "help"}, "Shows this help.");
    parser.addOption(helpOption);
    // An unknown option or a missing value prints the error and the help on standard error with
    // status 2, while --help prints the help on standard output with status 0.
    if (!parser.parse(args)) {
        std::fprintf(stderr, "kelto-cli %s: %s\n", Local(command).c_str(), Local(parser.errorText()).c_str());
        std::fprintf(stderr, "%s", HelpText(parser, command).c_str());
        return 2;
    }
    if (parser.isSet(helpOption)) {
        std::printf("%s", HelpText(parser, command).c_str());
        return 0;
    }
    return -1;
}

// Always returns status 2, after printing the message and the help on standard error.
int UsageError(const QCommandLineParser& parser, const QString& command, const QString& message) {
    std::fprintf(stderr, "kelto-cli %s: %s\n", Local(command).c_str(), Local(message).c_str());
    std::fprintf(stderr, "%s", HelpText(parser, command).c_str());
    return 2;
}

// Joins the code and the name with a tab, as the format and param commands print them.
QString FormatLine(int code) { return QStringLiteral("%1\t%2").arg(code).arg(FormatName(code)); }

// Names are comma-separated in kAllParamBoxes order and are used in the param help text and its
// unknown-box error.
QString BoxNames() {
    QStringList names;
    for (TParamBox box : kAllParamBoxes) names << ParamBoxName(box);
    return names.join(", ");
}

// "NAME: text", " (disabled)" when the box is, then its items, the chosen one marked "*".
void PrintBox(const TParameterBoxes& boxes, TParamBox box) {
    const TBoxState& state = boxes.Box(box);
    std::printf("%s: %s%s\n", Local(ParamBoxName(box)).c_str(), Local(state.Text).c_str(),
                state.Enabled ? "" : " (disabled)");
    // An ItemIndex outside the item range marks no item.
    for (int i = 0; i < state.Items.size(); ++i)
        std::printf("  %s %s\n", i == state.ItemIndex ? "*" : " ", Local(state.Items[i]).c_str());
}

void PrintAllBoxes(const TParameterBoxes& boxes) {
    std::printf("%s\n", Local(FormatLine(boxes.Code())).c_str());
    // The group headers take " (disabled)" from the group flags, apart from each box's own Enabled
    // flag.
    std::printf("Video Options%s\n", boxes.VideoGroupEnabled() ? "" : " (disabled)");
    // Every box that is not a video box is listed under Audio Options.
    for (TParamBox box : kAllParamBoxes)
        if (IsVideoBox(box)) PrintBox(boxes, box);
    std::printf("Audio Options%s\n", boxes.AudioGroupEnabled() ? "" : " (disabled)");
    for (TParamBox box : kAllParamBoxes)
        if (!IsVideoBox(box)) PrintBox(boxes, box);
}

}  // namespace

int RunFormatsCommand(const QStringList& args) {
    const QString command = QStringLiteral("formats");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Lists the output formats: code, category, name and file extension, separated by tabs. The current "
        "format is marked with \"*\" before its code.");
    if (const int status = Parse(parser, args, command); status >= 0) return status;
    if (!parser.positionalArguments().isEmpty()) return UsageError(parser, command, "takes no arguments");

    const QString settingsFile = TGlobalObject::DefaultSettingsFile();
    const QString profileFile = TGlobalObject::DefaultProfileFile();
    // The current code is read once, and the matching row gets "*" before its code; each row reads
    // its file extension from the profile file.
    const int current = CurrentFormatCode(settingsFile);
    for (int code : FormatCodes()) {
        const TProfileFormat profile = ReadProfileFormat(profileFile, code);
        std::printf("%s%d\t%s\t%s\t%s\n", code == current ? "*" : "", code, Local(CategoryCaption(CategoryOf(code))).c_str(),
                    Local(FormatName(code)).c_str(), Local(profile.FileExt).c_str());
    }
    return 0;
}

int RunFormatCommand(const QStringList& args) {
    const QString command = QStringLiteral("format");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Without CODE: prints the current output format's code and name. With CODE: makes that format the "
        "current one, as picking it in the window does.");
    parser.addPositionalArgument("CODE", "A format code, as \"kelto-cli formats\" lists them.", "[CODE]");
    if (const int status = Parse(parser, args, command); status >= 0) return status;
    const QStringList positional = parser.positionalArguments();
    // Without CODE the command only prints. One CODE must be an integer and a known format code,
    // else status 2, and a failed write to the settings file gives status 1.
    if (positional.size() > 1) return UsageError(parser, command, "too many arguments");

    const QString settingsFile = TGlobalObject::DefaultSettingsFile();
    if (positional.size() == 1) {
        const std::optional<int> code = IntegerValue(positional[0]);
        if (!code || !IsFormatCode(*code))
            return UsageError(parser, command, QStringLiteral("unknown format code '%1'").arg(positional[0]));
        if (!SetCurrentFormat(settingsFile, *code)) {
            std::fprintf(stderr, "kelto-cli format: cannot write %s\n", Local(settingsFile).c_str());
            return 1;
        }
    }
    // The line is read back from the settings file, so it shows what is now stored.
    std::printf("%s\n", Local(FormatLine(CurrentFormatCode(settingsFile))).c_str());
    return 0;
}

int RunParamCommand(const QStringList& args) {
    const QString command = QStringLiteral("param");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Shows or sets the parameter boxes of the current output format, with the checks, corrections and "
        "messages of the window. NAME is one of " + BoxNames() +
        ". For a list box VALUE is one of its items; for an editable box (VideoSize, VideoBitRate, "
        "SampleRate, AudioBitRate) an item or a typed value.");
    const QCommandLineOption defaultOption("default", "Restores and saves the format's defaults, as \"Default\" does.");
    parser.addOption(defaultOption);
    // The two syntax strings join in the usage line as "[NAME [VALUE]]".
    parser.addPositionalArgument("NAME", "The box to show or set.", "[NAME");
    parser.addPositionalArgument("VALUE", "The value to set.", "[VALUE]]");
    if (const int status = Parse(parser, args, command); status >= 0) return status;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 2) return UsageError(parser, command, "too many arguments");
    // --default acts on the whole format, so it cannot be combined with a box name or value.
    if (parser.isSet(defaultOption) && !positional.isEmpty())
        return UsageError(parser, command, "--default takes no NAME or VALUE");
    std::optional<TParamBox> box;
    if (!positional.isEmpty()) {
        // An unknown name is a usage error with status 2, raised before any file is read.
        box = ParamBoxByName(positional[0]);
        if (!box)
            return UsageError(parser, command,
                              QStringLiteral("unknown box '%1' (one of %2)").arg(positional[0], BoxNames()));
    }

    const QString settingsFile = TGlobalObject::DefaultSettingsFile();
    TParameterBoxes boxes(settingsFile, TGlobalObject::DefaultProfileFile());
    // The boxes hold the current format's parameters, and every path below works on that format.
    boxes.Load(CurrentFormatCode(settingsFile));

    if (parser.isSet(defaultOption)) {
        // All boxes are printed after the reset, so the output shows the defaults now in effect.
        boxes.RestoreDefaults();
        PrintAllBoxes(boxes);
        return 0;
    }
    // Without NAME every box is printed, grouped by video and audio.
    if (!box) {
        PrintAllBoxes(boxes);
        return 0;
    }
    // NAME alone prints just that box.
    if (positional.size() == 1) {
        PrintBox(boxes, *box);
        return 0;
    }

    using R = TParameterBoxes::TUserSetResult;
    const QString value = positional[1];
    // Saved, Corrected and Skipped all count as success and print the box as it now stands.
    // Refused gives status 1 with no message here, NotAnItem lists the allowed items, and Disabled
    // names the format.
    switch (boxes.SetByUser(*box, value)) {
    case R::Saved:
    case R::Corrected:
    case R::Skipped:
        PrintBox(boxes, *box);
        return 0;
    case R::Refused:
        return 1;
    case R::NotAnItem:
        std::fprintf(stderr, "kelto-cli param: '%s' is not an item of %s (%s)\n", Local(value).c_str(),
                     Local(ParamBoxName(*box)).c_str(), Local(boxes.Box(*box).Items.join(", ")).c_str());
        return 1;
    case R::Disabled:
        std::fprintf(stderr, "kelto-cli param: %s is disabled for the format %s\n", Local(ParamBoxName(*box)).c_str(),
                     Local(FormatLine(boxes.Code())).c_str());
        return 1;
    }
    // Reached only for a result value outside the listed cases.
    return 1;
}

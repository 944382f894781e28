#pragma once
// A main window in a scratch world: its own settings folder (XDG_CONFIG_HOME) and home
// folder (HOME, so the default output folder is there too), scripted dialogs, a recording
// shell, and no version check unless a test points KELTO_VERSION_URL somewhere.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include <memory>

#include "app/GlobalObject.h"
#include "app/ui/MainWindow.h"
#include "fixtures/Fixtures.h"
#include "platform/IniFile.h"
#include "platform/RecordingShell.h"
#include "platform/ScriptedDialogs.h"

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_scratch = Fixtures::ScratchDir(QStringLiteral("app_ui_%1_%2").arg(info->test_suite_name(), info->name()).replace('/', '_'));
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        m_oldHome = qgetenv("HOME");
        m_oldUrl = qgetenv("KELTO_VERSION_URL");
        QDir().mkpath(m_scratch + "/home");
        qputenv("XDG_CONFIG_HOME", (m_scratch + "/config").toUtf8());
        qputenv("HOME", (m_scratch + "/home").toUtf8());
        qputenv("KELTO_VERSION_URL", "");
    }
    void TearDown() override {
        m_window.reset();
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
        qputenv("HOME", m_oldHome);
        qputenv("KELTO_VERSION_URL", m_oldUrl);
    }

    QString SettingsFolder() const { return m_scratch + "/config/kelto-converter"; }
    QString SettingsFile() const { return SettingsFolder() + "/keltozuz3ivconverter.ini"; }
    QString HomeFolder() const { return m_scratch + "/home"; }
    void Store(const QString& key, const QString& value) {
        IniFile(SettingsFile()).WriteString(QStringLiteral("settings"), key, value);
    }

    // Creates and shows the window (FormCreate, FormShow).
    TfrmMain& Show() {
        m_window = std::make_unique<TfrmMain>();
        m_window->show();
        QApplication::processEvents();
        return *m_window;
    }

    ScriptedDialogs m_dialogs;
    ScopedCurrentDialogs m_scopedDialogs{m_dialogs};
    RecordingShell m_shell;
    ScopedCurrentShell m_scopedShell{m_shell};
    QString m_scratch;
    std::unique_ptr<TfrmMain> m_window;

private:
    QByteArray m_oldConfig, m_oldHome, m_oldUrl;
};

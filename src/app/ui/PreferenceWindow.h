#pragma once
// The preferences dialog TfrmPreference ("Preference"): the snapshot folder with Open and
// Browse, the snapshot sizes and formats, the JPEG quality and the work priority of
// conversions. Nothing is written to the settings file until OK.

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

class TfrmPreference : public QDialog {
    Q_OBJECT
public:
    TfrmPreference(const QString& settingsFile, QWidget* parent = nullptr);

    QLineEdit* edtSnapDirectory = nullptr;
    QPushButton *btnOpen = nullptr, *btnBrows = nullptr;
    QCheckBox *ckFullSize = nullptr, *ckSmallSize = nullptr, *ckBmp = nullptr, *ckJpg = nullptr;
    QSpinBox* spedCmp = nullptr;
    QSlider* trcCmp = nullptr;
    // "Work priority": "Idle", "Normal", "Lower", "Lowest".
    QGroupBox* rdGrpPriority = nullptr;
    QPushButton *btnOk = nullptr, *btnCancel = nullptr, *btnDefault = nullptr;

    // The selected priority item (0-3, -1 for none) and its selection.
    int PriorityIndex() const;
    void SetPriorityIndex(int index);

    // Shows the dialog modally (FormShow first); true when closed by OK.
    bool Execute();

    void FormShow();
    void ckFullSizeClick();
    void ckSmallSizeClick();
    void ckBmpClick();
    void ckJpgClick();
    void trcCmpChange();
    void spedCmpChange();
    void btnDefaultClick();
    void btnOkClick();
    void btnCancelClick();
    void btnOpenClick();
    void btnBrowsClick();

private:
    QString m_settingsFile;
    QButtonGroup* m_priority = nullptr;
};

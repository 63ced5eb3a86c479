#pragma once

#include "StationSettingsFlow.h"

#include "ui/Dialog.h"

#include <QHash>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace tendra {

// The station settings a sale, refund, cash movement or shift close needs, asked at the moment of
// need: one page per step (banks, numerations, warehouse, shift), back and forward, saved at the
// last step. The operation that asked is not resumed; the cashier repeats it.
class StationSettingsDialog : public Dialog {
    Q_OBJECT
public:
    StationSettingsDialog(store::Context& ctx, const QStringList& asked, QWidget* parent = nullptr);
    ~StationSettingsDialog() override;

    StationSettingsFlow& flow() { return m_flow; }
    int currentStep() const;
    int stepCount() const { return static_cast<int>(m_steps.size()); }
    // The answers as the widgets hold them.
    StationSettingsFlow::Answers answers() const;
    // The combo of an asked item ("debitBank", "invoiceNumeration", "warehouse", "shiftBaseBank").
    QComboBox* choice(const QString& item) const { return m_choices.value(item); }
    QCheckBox* shiftSwitch() const { return m_switch; }
    QLineEdit* baseInput() const { return m_base; }
    QPushButton* forwardButton() const { return m_forward; }
    QPushButton* backButton() const { return m_back; }
    bool submitting() const { return m_submitting; }

Q_SIGNALS:
    void saved();

private:
    void goTo(int index);
    void forward();
    bool validateStep(int index);
    void updateShiftFields();
    QCoro::Task<void> submit();

    StationSettingsFlow m_flow;
    std::vector<StationSettingsFlow::Step> m_steps;
    QStackedWidget* m_pages = nullptr;
    QHash<QString, QComboBox*> m_choices;
    QHash<QString, QLabel*> m_fieldErrors;
    QCheckBox* m_switch = nullptr;
    QLineEdit* m_base = nullptr;
    QWidget* m_baseGroup = nullptr;
    QPushButton* m_forward = nullptr;
    QPushButton* m_back = nullptr;
    bool m_submitting = false;
    std::optional<QCoro::Task<void>> m_running;
};

}  // namespace tendra

/*
 * Asks for a station's settings in a dialog with one page per step and saves them through
 * StationSettingsFlow. The flow supplies the steps and fields, names what is missing and does the
 * saving; the dialog builds widgets from it and turns their contents back into Answers. Steps are
 * read once at construction, and page i of the stack belongs to m_steps[i]. The forward button
 * validates the current page, then moves on or, on the last page, starts the submit coroutine.
 * Success emits saved and closes the dialog; failure shows the message and leaves it open for
 * another try.
 */
#include "StationSettingsDialog.h"
#include "core/Json.h"

#include "core/Auth.h"
#include "core/Texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tendra {
namespace {

using nlohmann::json;

// Takes the first of the three keys with a non-empty text and falls back to the id, so a record
// with an empty name and the prefix "A" is listed as "A".
QString nameOf(const json& record) {
    if (!record.is_object()) return {};
    for (const char* key : {"name", "description", "prefix"}) {
        const QString text = textOf(record.value(key, json()));
        if (!text.isEmpty()) return text;
    }
    return textOf(record.value("id", json()));
}

// Starts hidden and without text; validateStep fills it in. These labels share one object name, so
// they are told apart through m_fieldErrors.
QLabel* errorLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("fieldError"));
    label->setTextFormat(Qt::PlainText);
    label->hide();
    return label;
}

QLabel* helpLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("fieldHelp"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QString requiredText() { return tx(QStringLiteral("requiredField"), QStringLiteral("Este campo es obligatorio")); }

}  // namespace

// m_steps is read from m_flow, so the flow has to be declared before it in the class: members are
// initialized in declaration order.
StationSettingsDialog::StationSettingsDialog(store::Context& ctx, const QStringList& asked, QWidget* parent)
    : Dialog(QString(), parent), m_flow(ctx, asked), m_steps(m_flow.steps()) {
    setObjectName(QStringLiteral("stationSettings"));
    setMinimumWidth(480);
    m_pages = new QStackedWidget(this);
    body()->addWidget(m_pages);

    for (const auto step : m_steps) {
        auto* page = new QWidget(m_pages);
        auto* form = new QVBoxLayout(page);
        form->setContentsMargins(0, 0, 0, 0);
        if (step == StationSettingsFlow::Step::Shift) {
            // The checkbox exists only when the flow asks the question. Otherwise answers() leaves
            // shiftsEnabled at its default.
            if (m_flow.asksShiftQuestion()) {
                m_switch = new QCheckBox(capitalize(tx(QStringLiteral("manageShifts"), QStringLiteral("administrar turnos"))), page);
                m_switch->setObjectName(QStringLiteral("shiftsEnabled"));
                form->addWidget(m_switch);
                form->addWidget(helpLabel(tx(QStringLiteral("manageShiftsHelp"),
                                             QStringLiteral("administrar turnos te permite controlar tus operaciones por "
                                                            "períodos de tiempos definidos")),
                                          page));
                connect(m_switch, &QCheckBox::toggled, this, &StationSettingsDialog::updateShiftFields);
            }
            // Groups the base amount with the shift step's combo boxes, added further down, so
            // that updateShiftFields can show or hide them together.
            m_baseGroup = new QWidget(page);
            auto* baseLayout = new QVBoxLayout(m_baseGroup);
            baseLayout->setContentsMargins(0, 8, 0, 0);
            baseLayout->addWidget(new QLabel(capitalize(tx(QStringLiteral("base"), QStringLiteral("base inicial"))), m_baseGroup));
            m_base = new QLineEdit(m_baseGroup);
            m_base->setObjectName(QStringLiteral("base"));
            baseLayout->addWidget(m_base);
            baseLayout->addWidget(helpLabel(tx(QStringLiteral("baseHelp"),
                                               QStringLiteral("la base es el dinero con que se cuenta a la hora de abrir un turno")),
                                            m_baseGroup));
            // The key has to equal the item name that the flow's missing() reports, because
            // validateStep finds the label by it.
            m_fieldErrors.insert(QStringLiteral("base"), errorLabel(m_baseGroup));
            baseLayout->addWidget(m_fieldErrors.value(QStringLiteral("base")));
            form->addWidget(m_baseGroup);
        }
        for (const auto& field : m_flow.fields(step)) {
            QWidget* holder = step == StationSettingsFlow::Step::Shift ? m_baseGroup : page;
            // Both possible holders were given a QVBoxLayout above, so the cast succeeds.
            auto* layout = qobject_cast<QVBoxLayout*>(holder->layout());
            layout->addWidget(new QLabel(capitalize(tx(field.labelKey, field.labelDefault)), holder));
            auto* combo = new QComboBox(holder);
            combo->setObjectName(field.item);
            combo->setPlaceholderText(tx(QStringLiteral("select"), QStringLiteral("Selecciona")));
            int chosen = -1;
            if (field.options.is_array()) {
                for (const auto& option : field.options) {
                    const json id = option.is_object() ? option.value("id", json()) : json();
                    // An option without an id could not be sent as an answer, so it is not
                    // offered.
                    if (id.is_null()) continue;
                    // The id is stored as JSON text to keep its type: the number 7 becomes 7 and
                    // the string "7" keeps its quotes, so answers() parses back the same value.
                    combo->addItem(nameOf(option), QString::fromStdString(id.dump()));
                    // Compared as text because the JSON values 7 and "7" are not equal. If several
                    // options match, the last one wins.
                    if (!field.initial.is_null() && textOf(id) == textOf(field.initial)) {
                        // The index comes from the combo box, as skipped options make the position
                        // in the list differ.
                        chosen = combo->count() - 1;
                    }
                }
            }
            // Without a match this is -1: the placeholder shows and the field counts as
            // unanswered, even if adding entries had selected the first one.
            combo->setCurrentIndex(chosen);
            layout->addWidget(combo);
            if (step == StationSettingsFlow::Step::Shift) {
                layout->addWidget(helpLabel(tx(QStringLiteral("baseBankHelp"),
                                               QStringLiteral("el banco al cual se transferirá la base inicial")),
                                            holder));
            }
            auto* error = errorLabel(holder);
            layout->addWidget(error);
            m_choices.insert(field.item, combo);
            m_fieldErrors.insert(field.item, error);
        }
        // Keeps the fields at the top when another step makes the stack taller than this page
        // needs.
        form->addStretch(1);
        m_pages->addWidget(page);
    }

    m_back = addButton(tx(QStringLiteral("back"), QStringLiteral("Atrás")));
    m_back->setObjectName(QStringLiteral("back"));
    m_forward = addButton(QString(), true);
    m_forward->setObjectName(QStringLiteral("forward"));
    connect(m_back, &QPushButton::clicked, this, [this] { goTo(currentStep() - 1); });
    connect(m_forward, &QPushButton::clicked, this, &StationSettingsDialog::forward);
    // Runs once every page exists, since answers() reads all the combo boxes. It also has to
    // precede goTo, whose search for the first field skips hidden ones.
    updateShiftFields();
    goTo(0);
}

StationSettingsDialog::~StationSettingsDialog() = default;

int StationSettingsDialog::currentStep() const { return m_pages->currentIndex(); }

void StationSettingsDialog::goTo(int index) {
    // Makes a step outside the range a no-op, which also covers a flow without any steps.
    if (index < 0 || index >= stepCount()) return;
    m_pages->setCurrentIndex(index);
    setTitle(capitalize(tx(StationSettingsFlow::stepTitleKey(m_steps[index]), StationSettingsFlow::stepTitleDefault(m_steps[index]))));
    m_back->setVisible(index > 0);
    const bool last = index == stepCount() - 1;
    m_forward->setText(last ? capitalize(tx(QStringLiteral("save"), QStringLiteral("guardar")))
                            : capitalize(tx(QStringLiteral("next"), QStringLiteral("Siguiente"))));
    // The first field of the step takes the keys, so the cashier types at once and Enter goes on.
    QWidget* page = m_pages->currentWidget();
    for (QWidget* field : page->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the field would be visible once the page is. isVisible would be
        // false for every field during construction, before the dialog is shown.
        if ((qobject_cast<QLineEdit*>(field) || qobject_cast<QComboBox*>(field)) && field->isVisibleTo(page) && field->isEnabled()) {
            field->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
}

void StationSettingsDialog::updateShiftFields() {
    // Without a shift step there is no group to update.
    if (!m_baseGroup) return;
    // Hiding does not clear the fields; answers() goes on reporting what they contain.
    m_baseGroup->setVisible(m_flow.needsBase(answers()));
}

// Collects the values of all steps, not just the current page, so validation and saving see the
// earlier answers too.
StationSettingsFlow::Answers StationSettingsDialog::answers() const {
    StationSettingsFlow::Answers out;
    for (const auto step : m_steps) {
        for (const auto& field : m_flow.fields(step)) {
            const QComboBox* combo = m_choices.value(field.item);
            // An unknown item or an index of -1 gives null, meaning unanswered.
            const json id = combo && combo->currentIndex() >= 0 ? parseJson(combo->currentData().toString().toStdString())
                                                                : json();
            if (field.item == QLatin1String("shiftBaseBank")) {
                // The bank has its own member and is null when unanswered or unreadable, whereas
                // other fields are entered under their station field name only when they have a
                // value.
                out.baseBank = id.is_discarded() ? json() : id;
            } else if (!id.is_null() && !id.is_discarded()) {
                out.fields[field.stationField] = id;
            }
        }
    }
    if (m_switch) out.shiftsEnabled = m_switch->isChecked();
    if (m_base) out.base = m_base->text();
    return out;
}

bool StationSettingsDialog::validateStep(int index) {
    // Hides the marks of all fields first, so one that has been filled in since the last attempt
    // loses its message.
    for (QLabel* label : std::as_const(m_fieldErrors)) label->hide();
    const QStringList missing = m_flow.missing(m_steps[index], answers());
    for (const QString& item : missing) {
        // A missing item without a label shows nothing here but still makes the step fail.
        if (QLabel* label = m_fieldErrors.value(item)) {
            label->setText(requiredText());
            label->show();
        }
    }
    return missing.isEmpty();
}

void StationSettingsDialog::forward() {
    // The flag stops a second submission while one is running, whichever way this slot is reached.
    if (m_submitting || !validateStep(currentStep())) return;
    if (currentStep() < stepCount() - 1) {
        goTo(currentStep() + 1);
        return;
    }
    // The task starts running as submit() is called and is kept in m_running, as nothing here
    // awaits it.
    m_running.emplace(submit());
}

QCoro::Task<void> StationSettingsDialog::submit() {
    m_submitting = true;
    m_forward->setEnabled(false);
    // Removes the message of an earlier failed attempt before the new one starts.
    setError(QString());
    // The answers are collected before the wait, so edits made during it do not reach this
    // submission.
    const auto failure = co_await m_flow.submit(answers());
    // Reset before the result is looked at, so that the user can try again after a failure.
    m_submitting = false;
    m_forward->setEnabled(true);
    if (failure) {
        setError(*failure);
        co_return;
    }
    // Emitted before accept(), so directly connected slots run while the dialog is still open.
    Q_EMIT saved();
    accept();
}

}  // namespace tendra

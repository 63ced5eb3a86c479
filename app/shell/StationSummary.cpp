/*
 * Shows the station in use as a header button whose menu holds a read-only summary and, when
 * allowed, an entry to the settings. The constructor builds the lasting button and menu; setData()
 * then refreshes the button and rebuilds the menu's contents from scratch on each call. Choosing
 * the settings entry only emits settingsRequested(), leaving the navigation to whoever is
 * connected.
 */
#include "StationSummary.h"

#include "core/Texts.h"
#include "ui/Theme.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace tendra {
namespace {

QIcon dot(const QColor& color) {
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The 10-pixel circle leaves a one-pixel margin in the 12-pixel pixmap, room for the smoothed
    // edge.
    painter.drawEllipse(1, 1, 10, 10);
    return QIcon(pixmap);
}

// Names come from data, so plain text is forced; a QLabel would otherwise detect markup in them
// and render it.
QLabel* plain(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

StationSummary::StationSummary(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("stationSummary"));
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setMinimumHeight(36);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFocusPolicy(Qt::StrongFocus);
    m_menu = new QMenu(m_button);
    m_menu->setObjectName(QStringLiteral("stationSummaryMenu"));
    m_button->setMenu(m_menu);
    layout->addWidget(m_button);
    // Needs m_button and m_menu in place. It gives the empty state: no shift marker and "not
    // selected" in the rows.
    setData({});
}

void StationSummary::setData(const StationSummaryData& data) {
    // A button's text reads "&" as a mnemonic marker; doubled, the name shows as given.
    m_button->setText(QString(data.stationName).replace(QLatin1Char('&'), QStringLiteral("&&")));
    QString shiftText;
    if (data.shiftOpen.has_value()) {
        const bool open = *data.shiftOpen;
        shiftText = open ? tx(QStringLiteral("shiftOpened"), QStringLiteral("Turno abierto"))
                         : tx(QStringLiteral("shiftClosed"), QStringLiteral("Turno cerrado"));
        m_button->setIcon(dot(theme::color(open ? QStringLiteral("success") : QStringLiteral("textMuted"))));
        m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_button->setProperty("shift", open ? QStringLiteral("open") : QStringLiteral("closed"));
    } else {
        // The button is reused between calls, so the marker of an earlier known shift has to be
        // cleared here.
        m_button->setIcon(QIcon());
        m_button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        m_button->setProperty("shift", QString());
    }
    // Uses the name without doubled ampersands: "Caja & Bar" with an open shift has the button
    // text "Caja && Bar" but is announced as "Caja & Bar, Turno abierto" with the default texts.
    m_button->setAccessibleName(shiftText.isEmpty() ? data.stationName : data.stationName + QStringLiteral(", ") + shiftText);

    // Deletes the previous actions and, with the QWidgetAction, its panel. Pointers to labels or
    // to the settings action must not be kept across calls.
    m_menu->clear();
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("stationSummaryPanel"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    layout->addWidget(plain(data.stationName, QStringLiteral("stationSummaryName"), panel));
    if (!shiftText.isEmpty()) {
        QLabel* shift = plain(shiftText, QStringLiteral("stationSummaryShift"), panel);
        shift->setProperty("shift", m_button->property("shift"));
        layout->addWidget(shift);
    }
    struct Row {
        const char* key;
        const char* fallback;
        const QString& value;
    };
    // The rows refer to the strings in data without copying them, which holds because they are
    // used only within this call.
    const Row rows[] = {
        {"debitBank", "banco débito", data.debitBank},
        {"creditBank", "banco crédito", data.creditBank},
        {"transferBank", "banco transferencia", data.transferBank},
        {"numeration", "Numeración", data.numeration},
        {"warehouse", "Bodega", data.warehouse},
        {"costCenter", "Centro de costo", data.costCenter},
    };
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    const QString notSelected = tx(QStringLiteral("notSelected"), QStringLiteral("no seleccionado"));
    int line = 0;
    for (const Row& row : rows) {
        const QString key = QString::fromLatin1(row.key);
        QLabel* caption = plain(capitalize(tx(key, QString::fromUtf8(row.fallback))), key + QStringLiteral("Caption"), panel);
        caption->setProperty("role", QStringLiteral("caption"));
        // An empty name shows the placeholder, and the "selected" property records the difference.
        // Object names come from the key, such as "debitBankValue".
        QLabel* value = plain(row.value.isEmpty() ? notSelected : row.value, key + QStringLiteral("Value"), panel);
        value->setProperty("selected", !row.value.isEmpty());
        grid->addWidget(caption, line, 0);
        grid->addWidget(value, line, 1);
        ++line;
    }
    layout->addLayout(grid);
    auto* details = new QWidgetAction(m_menu);
    // The panel was created without a parent; the action takes ownership of it here.
    details->setDefaultWidget(panel);
    m_menu->addAction(details);

    if (data.canOpenSettings) {
        m_menu->addSeparator();
        QAction* settings = m_menu->addAction(tx(QStringLiteral("stationSettingTitle"), QStringLiteral("Terminal")));
        settings->setObjectName(QStringLiteral("stationSettings"));
        connect(settings, &QAction::triggered, this, &StationSummary::settingsRequested);
    }
}

}  // namespace tendra

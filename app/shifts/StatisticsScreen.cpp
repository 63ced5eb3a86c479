/*
 * Shows income, expense and payment figures for the shifts of a date range, as totals, a bar chart
 * per shift and a pie by payment type. Showing the screen, picking a period or editing a date
 * leads to reload, which starts runLoad; its answer goes to present, which rebuilds both charts.
 * Two members keep this orderly: m_settingDates mutes the date editors while a period fills them
 * in, and m_generation lets only the latest load reach the screen.
 */
#include "StatisticsScreen.h"

#include "ShiftFigures.h"
#include "ShiftWidgets.h"
#include "Shifts.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/MoneyFormat.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "store/Context.h"
#include "ui/ConnectionChip.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPieSeries>
#include <QPieSlice>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>

namespace tendra::shifts {
namespace {

using nlohmann::json;

QString text(const char* key, const char* fallback) { return tx(QString::fromLatin1(key), QString::fromUtf8(fallback)); }

// Loses exactness, so it serves chart geometry only; amounts shown as text are formatted from the
// Decimal.
double asDouble(const Decimal& value) { return std::stod(value.toString()); }

// Both permissions are required; with either one missing, reload does nothing.
bool canReadReport(const Store& state) {
    const AuthSlice& auth = state.get<AuthSlice>();
    return hasPermissionTo(auth, "index", "pos-cashier") && hasPermissionTo(auth, "view", "pos-cashier");
}

}  // namespace

// The widgets get their initial values before the signals are connected, so construction starts no
// load; the first one comes from showEvent.
StatisticsScreen::StatisticsScreen(store::Context& ctx, ShiftHooks hooks, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("statisticsScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_online = new QStackedWidget(this);
    outer->addWidget(m_online);

    auto* screen = new QWidget(m_online);
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* filters = new QHBoxLayout;
    m_period = new QComboBox(screen);
    m_period->setObjectName(QStringLiteral("period"));
    // The order of the items is a contract: choosePeriod casts the index to StatisticsPeriod, and
    // index 3 stands for the custom range both there and in the date handler.
    m_period->addItem(text("week", "Semana"));
    m_period->addItem(text("month", "Mes"));
    m_period->addItem(text("quater", "Trimestre"));
    m_period->addItem(text("custom", "Personalizado"));
    filters->addWidget(m_period);
    // Today is taken in the company's time zone, not the machine's: at 02:00 UTC a company at
    // UTC-5 is still on the previous day.
    const QDate today = m_ctx.clock.now().toTimeZone(companyTimeZone(company(m_ctx.state.get<AuthSlice>()))).date();
    m_from = new QDateEdit(periodStart(StatisticsPeriod::Week, today), screen);
    m_from->setObjectName(QStringLiteral("from"));
    m_from->setCalendarPopup(true);
    m_to = new QDateEdit(today, screen);
    m_to->setObjectName(QStringLiteral("to"));
    m_to->setCalendarPopup(true);
    filters->addWidget(plainLabel(text("from", "Desde"), screen));
    filters->addWidget(m_from);
    filters->addWidget(plainLabel(text("to", "Hasta"), screen));
    filters->addWidget(m_to);
    filters->addStretch(1);
    layout->addLayout(filters);

    auto* figures = new QHBoxLayout;
    // The key serves both as the text key and as the object name of the value label, which stays
    // empty until present fills it.
    const auto figure = [screen, figures](const char* key, const char* fallback) {
        auto* box = new QVBoxLayout;
        box->addWidget(plainLabel(text(key, fallback), screen, "help"));
        auto* value = plainLabel(QString(), screen, "strong");
        value->setObjectName(QString::fromLatin1(key));
        box->addWidget(value);
        figures->addLayout(box);
        return value;
    };
    m_income = figure("periodIncome", "Ingresos del período");
    m_expense = figure("periodExpense", "Gastos del período");
    m_difference = figure("periodDifference", "Diferencia");
    figures->addStretch(1);
    layout->addLayout(figures);
    m_message = plainLabel(QString(), screen, "emptyState");
    m_message->setObjectName(QStringLiteral("statisticsMessage"));
    m_message->hide();
    layout->addWidget(m_message);
    m_configure = new QPushButton(text("configureShifts", "Configura turnos"), screen);
    m_configure->setObjectName(QStringLiteral("configureShifts"));
    m_configure->hide();
    connect(m_configure, &QPushButton::clicked, this, [this] {
        if (m_hooks.navigate) m_hooks.navigate(QStringLiteral("/settings"));
    });
    layout->addWidget(m_configure, 0, Qt::AlignLeft);

    auto* charts = new QHBoxLayout;
    m_bars = new QChartView(screen);
    m_bars->setObjectName(QStringLiteral("shiftBars"));
    m_bars->setRenderHint(QPainter::Antialiasing);
    m_bars->setMinimumHeight(260);
    m_pie = new QChartView(screen);
    m_pie->setObjectName(QStringLiteral("paymentTypes"));
    m_pie->setRenderHint(QPainter::Antialiasing);
    charts->addWidget(m_bars, 3);
    charts->addWidget(m_pie, 2);
    layout->addLayout(charts, 1);
    // The screen must be added before the offline notice, since the network handler selects them
    // as pages 0 and 1.
    m_online->addWidget(screen);

    auto* offline = new OfflineNotice(m_online);
    if (m_hooks.navigate) connect(offline, &OfflineNotice::goToSale, this, [this] { m_hooks.navigate(QStringLiteral("/")); });
    m_online->addWidget(offline);

    connect(m_period, &QComboBox::currentIndexChanged, this, &StatisticsScreen::choosePeriod);
    for (QDateEdit* edit : {m_from, m_to}) {
        connect(edit, &QDateEdit::dateChanged, this, [this] {
            // choosePeriod is moving the dates itself. Without this check its changes would switch
            // the period to custom and start extra loads.
            if (m_settingDates) return;
            // A date chosen by hand makes the period a custom one.
            m_period->blockSignals(true);
            m_period->setCurrentIndex(3);
            m_period->blockSignals(false);
            reload();
        });
    }
    m_ctx.state.observe<AppSlice>(this, [this](const AppSlice& app) { m_online->setCurrentIndex(app.networkStatus == "offline" ? 1 : 0); });
    m_online->setCurrentIndex(m_ctx.state.get<AppSlice>().networkStatus == "offline" ? 1 : 0);
}

void StatisticsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reload();
}

void StatisticsScreen::choosePeriod(int index) {
    // The custom period keeps the dates as they are and waits for the user to edit them.
    if (index == 3) return;
    const QDate today = m_ctx.clock.now().toTimeZone(companyTimeZone(company(m_ctx.state.get<AuthSlice>()))).date();
    // The flag covers both setDate calls, so the single reload below runs once the two ends of the
    // range agree.
    m_settingDates = true;
    m_to->setDate(today);
    m_from->setDate(periodStart(static_cast<StatisticsPeriod>(index), today));
    m_settingDates = false;
    reload();
}

void StatisticsScreen::reload() {
    if (m_ctx.state.get<AppSlice>().networkStatus == "offline" || !canReadReport(m_ctx.state)) return;
    // Replacing the stored task doesn't guarantee that the earlier load ends without an answer;
    // the generation check in runLoad discards a late one.
    m_run.emplace(runLoad());
}

QCoro::Task<void> StatisticsScreen::runLoad() {
    // The screen can be destroyed while the report is being fetched, so the code after the wait
    // needs a pointer that turns null.
    QPointer<StatisticsScreen> self(this);
    const unsigned generation = ++m_generation;
    const QTimeZone zone = companyTimeZone(company(m_ctx.state.get<AuthSlice>()));
    const QDateTime from(m_from->date(), QTime(0, 0), zone);
    // The range runs from midnight of the first day to the last millisecond of the last one,
    // except that a range ending today stops at the current moment. For 1 to 7 March, seen on 10
    // March, it ends on the 7th at 23:59:59.999.
    const QDateTime to = m_to->date() == m_ctx.clock.now().toTimeZone(companyTimeZone(company(m_ctx.state.get<AuthSlice>()))).date() ? m_ctx.clock.now()
                                                                          : QDateTime(m_to->date(), QTime(23, 59, 59, 999), zone);
    QString failure;
    std::vector<json> shifts;
    try {
        shifts = co_await fetchShiftsReport(m_ctx, from, to);
    } catch (const store::OperationFailed& f) {
        // Only recorded here; the widgets may be touched only after the check below has passed.
        failure = f.message;
    }
    // The pointer is tested first because m_generation is itself a member. If load 2 starts while
    // load 1 is waiting, load 1 finds 2 in the member and leaves without showing its result or its
    // error.
    if (!self || generation != m_generation) co_return;
    // A failure adds the message but leaves the figures and charts of the last successful load in
    // place.
    if (!failure.isEmpty()) {
        m_message->setText(failure);
        m_message->show();
        co_return;
    }
    present(shifts);
}

// Refreshes everything from one report. The charts are built anew each time rather than updated.
void StatisticsScreen::present(const std::vector<json>& shifts) {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    m_statistics = shiftStatistics(shifts, decimalPrecision(auth));
    m_shiftCount = static_cast<int>(shifts.size());
    const MoneyFormat money = screenMoneyFormat(auth);
    const auto format = [&money](const Decimal& value) { return QString::fromStdString(formatMoney(value, money)); };
    m_income->setText(format(m_statistics.periodIncome));
    m_expense->setText(format(m_statistics.periodExpense));
    m_difference->setText(format(m_statistics.difference()));
    // The invitation needs both conditions: an empty range with shifts configured shows no
    // message. The lines below also clear an error left by an earlier load.
    const bool invite = shifts.empty() && !shiftsConfigured(auth);
    m_message->setVisible(invite);
    m_message->setText(invite ? text("configureShifts", "Configura turnos") : QString());
    m_configure->setVisible(invite);

    auto* bars = new QChart;
    auto* income = new QBarSet(text("cashIn", "Ingresos"));
    auto* expense = new QBarSet(text("cashOut", "Gastos"));
    QStringList categories;
    double highest = 0;
    for (const ShiftBar& bar : m_statistics.bars) {
        const double in = asDouble(bar.income);
        const double out = asDouble(bar.expense);
        *income << in;
        *expense << out;
        highest = std::max({highest, in, out});
        categories << text("closure", "Cierre") + QLatin1Char(' ') + bar.idLocal;
    }
    auto* series = new QBarSeries;
    series->append(income);
    series->append(expense);
    bars->addSeries(series);
    bars->setTitle(text("cashOperationsByShifts", "Movimientos de Turnos"));
    auto* xAxis = new QBarCategoryAxis;
    xAxis->append(categories);
    bars->addAxis(xAxis, Qt::AlignBottom);
    // An axis can be attached only after both it and the series belong to the chart, hence the
    // order of these calls.
    series->attachAxis(xAxis);
    // Amounts on the axis in short form (1.5k, 2M).
    auto* yAxis = new QCategoryAxis;
    yAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Leaves 10% of room above the tallest bar: a highest value of 1000 gives a top of 1100 and
    // labels at 0, 220, 440, 660, 880 and 1100. With no amounts the top is 1, which keeps the
    // range from being empty.
    const double top = highest > 0 ? highest * 1.1 : 1.0;
    constexpr int kTicks = 5;
    for (int i = 0; i <= kTicks; ++i) {
        const double value = top * i / kTicks;
        // QCategoryAxis ignores a label it already has, and short forms of nearby values can be
        // equal. Appending i zero-width spaces makes each label unique without changing how it
        // looks.
        yAxis->append(shortAxisValue(value) + QString(i, QChar(0x200B)), value);
    }
    yAxis->setRange(0, top);
    bars->addAxis(yAxis, Qt::AlignLeft);
    series->attachAxis(yAxis);
    // setChart hands the old chart back to the caller, so it is fetched before the swap and
    // deleted after it. Deleting it also frees the series and axes it owns.
    QChart* previousBars = m_bars->chart();
    m_bars->setChart(bars);
    delete previousBars;

    auto* pie = new QChart;
    pie->setTitle(text("paymentTypes", "Tipos de pago"));
    auto* slices = new QPieSeries;
    const auto slice = [slices, &format](const QString& label, const Decimal& value) {
        QPieSlice* s = slices->append(label, asDouble(value));
        // The formatted amount travels with the slice because the hover handler runs long after
        // the local formatter is gone.
        s->setProperty("amount", format(value));
        return s;
    };
    slice(text("cash", "Efectivo"), m_statistics.cash);
    slice(text("debit", "Débito"), m_statistics.debit);
    slice(text("credit", "Crédito"), m_statistics.credit);
    QPieSlice* transfer = slice(text("transfer", "Transferencia"), m_statistics.transfer);
    if (!m_statistics.customMethods.isEmpty()) transfer->setProperty("methods", m_statistics.customMethods.join(QStringLiteral(", ")));
    slice(text("cashIn", "Ingresos"), m_statistics.cashIn);
    slice(text("cashOut", "Gastos"), m_statistics.cashOut);
    slice(text("refunds", "Devoluciones"), m_statistics.refunds);
    // The handler is also called with state false when the pointer leaves a slice, which clears
    // the tooltip. The extra line with method names appears only on a slice that was given the
    // "methods" property.
    connect(slices, &QPieSeries::hovered, this, [this](QPieSlice* s, bool state) {
        QString tip = s->label() + QStringLiteral(": ") + s->property("amount").toString();
        if (s->property("methods").isValid()) tip += QLatin1Char('\n') + s->property("methods").toString();
        m_pie->setToolTip(state ? tip : QString());
    });
    pie->addSeries(slices);
    pie->legend()->setAlignment(Qt::AlignRight);
    QChart* previousPie = m_pie->chart();
    m_pie->setChart(pie);
    delete previousPie;
}

}  // namespace tendra::shifts

/*
 * Builds the full-window pages shown around start-up: a busy indicator, an error page, a
 * no-station page, a permission page and a station picker. Apart from the loading page, each
 * constructor gets a fixed-width card from centredCard and fills its layout from top to bottom
 * with headings, texts and choices. Texts are looked up once, at construction, so a page that must
 * say something else is built anew. The pages act on nothing themselves; their buttons are passed
 * on as signals for the owner to handle. Only the picker keeps data, a list of station records in
 * step with its combo box, and it offers nothing until setStations has filled it.
 */
#include "StartupPages.h"

#include "core/Texts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tendra {
namespace {

// Plain text format matters because some callers pass text from outside, such as a failure message
// or a station name: a "<b>" in it is shown as typed. Wrapping is the default here, and a caller
// that needs one line switches it off afterwards.
QLabel* label(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A text-like button (the links of the pages), focusable and triggered with Space or Enter.
QPushButton* linkButton(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // Style sheet selectors can match this property. It is set before the button is first shown,
    // because a later change would not restyle the button by itself.
    button->setProperty("variant", QStringLiteral("link"));
    button->setCursor(Qt::PointingHandCursor);
    // A focused QPushButton reacts to Enter only when it is auto-default or default; Space works
    // either way.
    button->setAutoDefault(true);
    return button;
}

// The page's background with a card centred on it; returns the card's layout.
QVBoxLayout* centredCard(QWidget* page, const QString& objectName) {
    page->setObjectName(objectName);
    // A QWidget subclass does not paint its style sheet background without this attribute.
    page->setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(page);
    auto* card = new QWidget(page);
    card->setObjectName(QStringLiteral("startupCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    // The fixed width less the two side margins, 560 - 40 - 40, leaves 480 pixels for the
    // contents. Wrapped labels get their height from that width.
    card->setFixedWidth(560);
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(14);
    layout->setContentsMargins(40, 36, 40, 36);
    // Centred by stretches rather than by alignment, so that the card's height follows its
    // wrapped texts (an aligned item gets only its size hint's height).
    auto* middle = new QHBoxLayout;
    middle->addStretch(1);
    middle->addWidget(card);
    middle->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(middle);
    outer->addStretch(1);
    // The layout is installed on the card, so callers reach the card through
    // layout->parentWidget() and use it as the parent of what they add.
    return layout;
}

// One item of a list of choices: a bullet and its content.
void addItem(QVBoxLayout* list, QWidget* content) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* bullet = new QLabel(QStringLiteral("•"), content->parentWidget());
    bullet->setTextFormat(Qt::PlainText);
    // Beside a wrapped text the bullet marks its first line; beside a row of links, its middle.
    row->addWidget(bullet, 0, qobject_cast<QLabel*>(content) ? Qt::AlignTop : Qt::AlignVCenter);
    // The stretch factor gives the content all the width the bullet leaves, so a long text wraps
    // inside the card instead of at its own preferred width.
    row->addWidget(content, 1);
    list->addLayout(row);
}

// Adds the link as a list item and returns the button, since each page connects it to its own
// openWebRequested signal. The holder with a trailing stretch keeps the button at its natural
// width, and as the holder is not a QLabel, addItem centres the bullet beside it.
QPushButton* addGoToTendra(QVBoxLayout* layout, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    QPushButton* link = linkButton(tx(QStringLiteral("goToTendra"), QStringLiteral("Ir a Tendra")),
                                   QStringLiteral("goToTendraButton"), holder);
    row->addWidget(link);
    row->addStretch(1);
    addItem(layout, holder);
    return link;
}

}  // namespace

// Needs no card, only a bar between two equal stretches. Without a parent the caller owns the page
// until it is added to a container.
QWidget* makeLoadingPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("loadingPage"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(page);
    auto* busy = new QProgressBar(page);
    busy->setObjectName(QStringLiteral("loadingIndicator"));
    busy->setRange(0, 0);  // indeterminate
    busy->setTextVisible(false);
    busy->setFixedWidth(240);
    layout->addStretch(1);
    layout->addWidget(busy, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

StartupErrorPage::StartupErrorPage(const QString& message, QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout = centredCard(this, QStringLiteral("startupErrorPage"));
    QWidget* card = layout->parentWidget();
    layout->addWidget(label(tx(QStringLiteral("initAppError"), QStringLiteral("Ups! El POS no se ha podido cargar")),
                            QStringLiteral("startupHeading"), card));
    QLabel* detail = label(message, QStringLiteral("startupDetail"), card);
    // Lets the user select the failure text and copy it, for example to pass it on.
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A hidden label takes no room in the layout, so without a message the instructions follow the
    // heading directly.
    detail->setVisible(!message.isEmpty());
    layout->addWidget(detail);
    layout->addWidget(label(tx(QStringLiteral("initAppErrorMessage"), QStringLiteral("Por favor intenta alguna de las siguientes acciones:")),
                            QStringLiteral("startupText"), card));

    auto* reloadRow = new QWidget(card);
    auto* row = new QHBoxLayout(reloadRow);
    row->setContentsMargins(0, 0, 0, 0);
    // The link and the text after it read as one sentence. The gap between them is the space put
    // in front of the second text, not layout spacing.
    row->setSpacing(0);
    QPushButton* reload = linkButton(tx(QStringLiteral("reloadPage"), QStringLiteral("recarga la página")),
                                     QStringLiteral("reloadButton"), reloadRow);
    connect(reload, &QPushButton::clicked, this, &StartupErrorPage::reloadRequested);
    row->addWidget(reload);
    QLabel* orRestart = label(QLatin1Char(' ') + tx(QStringLiteral("orRestartYourBrowser"), QStringLiteral("o reinicia tu navegador")),
                              QStringLiteral("orRestartText"), reloadRow);
    // Kept on one line so that the label asks for its full width beside the link; the stretch
    // after it takes what is left.
    orRestart->setWordWrap(false);
    row->addWidget(orRestart);
    row->addStretch(1);
    addItem(layout, reloadRow);
    addItem(layout, label(tx(QStringLiteral("makeSureYouHaveTheNecessaryPermissions"),
                             QStringLiteral("Asegurate de tener los permisos necesarios para ingresar al POS")),
                          QStringLiteral("permissionsText"), card));
    QPushButton* web = addGoToTendra(layout, card);
    connect(web, &QPushButton::clicked, this, &StartupErrorPage::openWebRequested);
    // The page is not shown yet; Qt remembers the focus for when it is. Enter then asks for a
    // reload at once.
    reload->setFocus();
}

// The flag changes only the paragraph under the heading; the heading, the two hints and the link
// are the same in both cases.
NoStationPage::NoStationPage(bool offlineData, QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout = centredCard(this, QStringLiteral("noStationPage"));
    QWidget* card = layout->parentWidget();
    layout->addWidget(label(capitalize(tx(QStringLiteral("noEligibleStation"), QStringLiteral("no hay terminales elegibles"))),
                            QStringLiteral("startupHeading"), card));
    const QString text = offlineData
        ? tx(QStringLiteral("initAppOfflineDataErrorMessage"),
             QStringLiteral("Hay datos que no han sido sincronizados pertenecientes a otra terminal. Si continúa podría perderlos"))
        : tx(QStringLiteral("initAppErrorMessage"), QStringLiteral("Por favor intenta alguna de las siguientes acciones:"));
    layout->addWidget(label(text, QStringLiteral("startupText"), card));
    addItem(layout, label(tx(QStringLiteral("noEligibleStationMessage"),
                             QStringLiteral("verifica que tenga al menos una terminal activa en la cual puede operar")),
                          QStringLiteral("noEligibleStationText"), card));
    addItem(layout, label(tx(QStringLiteral("makeSureYouHaveTheNecessaryPermissions"),
                             QStringLiteral("Asegurate de tener los permisos necesarios para ingresar al POS")),
                          QStringLiteral("permissionsText"), card));
    QPushButton* web = addGoToTendra(layout, card);
    connect(web, &QPushButton::clicked, this, &NoStationPage::openWebRequested);
    // The link is the only control on this page, so it takes the keyboard.
    web->setFocus();
}

StationPermissionPage::StationPermissionPage(const QString& stationName, bool severalStations, QWidget* parent)
    : QWidget(parent) {
    QVBoxLayout* layout = centredCard(this, QStringLiteral("stationPermissionPage"));
    QWidget* card = layout->parentWidget();
    // Plain text throughout: the station's name is filled in as given, and only the first
    // placeholder is replaced, so a name containing "{}" stays as it is.
    QString heading = tx(QStringLiteral("noStationPermissionWithNameError"), QStringLiteral("¿Necesitas acceder a la terminal{}?"));
    // The space is added together with the name: the default text with the name "Caja 1" ends in
    // "terminal Caja 1?", and with an empty name in "terminal?". A translation without the
    // placeholder is shown unchanged.
    const qsizetype at = heading.indexOf(QLatin1String("{}"));
    if (at >= 0) heading.replace(at, 2, stationName.isEmpty() ? QString() : QLatin1Char(' ') + stationName);
    layout->addWidget(label(heading, QStringLiteral("startupHeading"), card));
    const QString text = severalStations
        ? tx(QStringLiteral("noStationPermissionErrorMessage"),
             QStringLiteral("Solicitá acceso a un perfil administrador o ingresá desde otra terminal en la que tengas permiso."))
        : tx(QStringLiteral("noUniqueStationPermissionErrorMessage"), QStringLiteral("Solicitá acceso a un perfil administrador"));
    layout->addWidget(label(text, QStringLiteral("startupText"), card));
    // With a single station there is nothing to switch to, so the page then has no button and
    // otherStationRequested is not emitted.
    if (severalStations) {
        auto* other = new QPushButton(tx(QStringLiteral("getIntoOtherTerminal"), QStringLiteral("Ingresar a otra terminal")), card);
        other->setObjectName(QStringLiteral("otherStationButton"));
        other->setProperty("variant", QStringLiteral("primary"));
        other->setMinimumHeight(48);
        other->setDefault(true);
        connect(other, &QPushButton::clicked, this, &StationPermissionPage::otherStationRequested);
        layout->addWidget(other);
        other->setFocus();
    }
}

// Starts with an empty combo box and a disabled start button; setStations supplies the entries.
StationPicker::StationPicker(QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout = centredCard(this, QStringLiteral("stationPicker"));
    QWidget* card = layout->parentWidget();
    layout->addWidget(label(capitalize(tx(QStringLiteral("selectAStationHeadline"), QStringLiteral("Selecciona dónde hacer tus operaciones"))),
                            QStringLiteral("startupHeading"), card));
    m_choice = new QComboBox(card);
    m_choice->setObjectName(QStringLiteral("stationChoice"));
    // The placeholder is visible only while the current index is -1, which is the state
    // setStations leaves behind.
    m_choice->setPlaceholderText(tx(QStringLiteral("selectAStation"), QStringLiteral("selecciona una terminal")));
    m_choice->setMinimumHeight(44);
    layout->addWidget(m_choice);
    m_start = new QPushButton(tx(QStringLiteral("start"), QStringLiteral("iniciar")), card);
    m_start->setObjectName(QStringLiteral("startButton"));
    m_start->setProperty("variant", QStringLiteral("primary"));
    m_start->setMinimumHeight(48);
    m_start->setDefault(true);
    m_start->setEnabled(false);
    layout->addWidget(m_start);
    // Ties the button to the selection: index -1 means nothing is chosen and disables it, 0 or
    // more enables it.
    connect(m_choice, &QComboBox::currentIndexChanged, this, [this](int index) { m_start->setEnabled(index >= 0); });
    connect(m_start, &QPushButton::clicked, this, &StationPicker::choose);
    m_choice->setFocus();
}

// Fills the combo box and m_stations in the same pass, so that entry i of one belongs to element i
// of the other. Given [A, 5, B], the number is skipped in both, leaving A at 0 and B at 1.
// Anything but an array leaves both empty.
void StationPicker::setStations(const nlohmann::json& activeStations) {
    m_stations.clear();
    m_choice->clear();
    if (activeStations.is_array()) {
        for (const auto& station : activeStations) {
            if (!station.is_object()) continue;
            const auto name = station.find("name");
            const bool named = name != station.end() && name->is_string();
            m_choice->addItem(named ? QString::fromStdString(name->get<std::string>()) : QString());
            m_stations.push_back(station);
        }
    }
    // Adding entries to an empty combo box can select the first one, so the choice is taken back:
    // the user has to pick a station deliberately.
    m_choice->setCurrentIndex(-1);
    // currentIndexChanged fires only on a real change, so the button is also disabled directly,
    // for the case where the index was -1 already.
    m_start->setEnabled(false);
}

void StationPicker::choose() {
    const int index = m_choice->currentIndex();
    // The check comes before the cast below, which would turn -1 into a huge index.
    if (index < 0 || index >= static_cast<int>(m_stations.size())) return;
    // The signal carries a reference into m_stations. A directly connected slot that leads to
    // setStations on this picker has to copy the record first.
    Q_EMIT stationChosen(m_stations[static_cast<size_t>(index)]);
}

}  // namespace tendra

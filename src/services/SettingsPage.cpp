/*
 * Builds the settings page widget with three group boxes (PHP runtime, database status, phpMyAdmin
 * login and password change) and registers a factory for it with PageRegistry when the file's
 * statics are initialized. The constructor lays out the widgets, connects each button or picker to
 * an AppModel action, and connects the model's change signals to the refresh methods. It then
 * calls every refresh once so the page starts from the model's current state. Apart from the two
 * password texts, the page reads everything it shows from the model on each refresh; the password
 * methods keep the current-password field in step with the stored password until the user edits
 * it.
 */
#include "services/SettingsPage.h"

#include "app/AccessiblePicker.h"
#include "app/AppModel.h"
#include "app/ElidedLabel.h"
#include "app/PageRegistry.h"
#include "app/PasswordField.h"
#include "app/StatusPill.h"
#include "app/Theme.h"
#include "platform/Text.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shown and used in place of the stored MySQL password whenever the config holds an empty one; the
// new-password field also starts with it, so the change button is enabled from the start.
const QString kDefaultPassword = QStringLiteral("kelp");

// Plain text keeps paths, passwords and status text from being read as rich text markup by QLabel.
QLabel* plainLabel(const QString& text = QString())
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* secondaryLabel(const QString& text = QString())
{
    QLabel* label = plainLabel(text);
    Theme::setForeground(label, Theme::secondary());
    return label;
}

// A titled box whose content is a leading-aligned column, 12 points apart, inset by 8.
QVBoxLayout* groupBox(QVBoxLayout* page, const QString& title)
{
    auto* box = new QGroupBox(title);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    page->addWidget(box);
    return column;
}

// Zero margins let a nested row line up with the group box's column instead of being inset a
// second time.
QHBoxLayout* row(QVBoxLayout* column)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(layout);
    return layout;
}

// Runs during static initialization of this file; keeping the result in a constant, which the
// constructor then names, keeps the registration from being dropped as unused.
const bool registered = PageRegistry::setSettingsPage([](AppModel& model) -> QWidget* {
    return new SettingsPage(model);
});

} // namespace

// Builds the whole page in one pass; the refresh calls at the end must come after every widget
// exists, because each refresh writes into widgets created above.
SettingsPage::SettingsPage(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_newMySQLPassword(kDefaultPassword)
{
    (void)registered;
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(18);
    page->setAlignment(Qt::AlignTop);

    // ---- PHP ----
    QVBoxLayout* php = groupBox(page, QStringLiteral("PHP"));
    QHBoxLayout* pickerRow = row(php);
    QLabel* pickerLabel = plainLabel(QStringLiteral("PHP version"));
    pickerRow->addWidget(pickerLabel, 0, Qt::AlignVCenter);
    m_picker = new QComboBox;
    pickerLabel->setBuddy(m_picker);
    // It reads as what it chooses; its value is the runtime shown.
    m_picker->setAccessibleName(pickerLabel->text());
    AccessiblePicker::install(m_picker);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pickerRow->addWidget(m_picker, 0, Qt::AlignVCenter);
    m_refreshPHP = new QPushButton(QStringLiteral("Refresh PHP"));
    pickerRow->addWidget(m_refreshPHP, 0, Qt::AlignVCenter);
    pickerRow->addStretch(1);
    m_selectedPHP = plainLabel();
    php->addWidget(m_selectedPHP);
    m_builtInPHP = plainLabel(QStringLiteral("Built-in PHP 8.5 runtime. No Homebrew or system PHP installation is required."));
    Theme::setForeground(m_builtInPHP, Theme::green());
    php->addWidget(m_builtInPHP);

    // The entry shown is the choice, however it was made (pointer, keyboard, accessibility);
    // refilling the list never selects (its signals are blocked then).
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means no entry is current, so there is no binary to choose.
        if (index < 0)
            return;
        const QString binary = m_picker->itemData(index).toString();
        // Like a bound picker: choosing the entry already shown changes nothing.
        if (binary != m_model.config().selectedPhp)
            m_model.selectPHP(binary);
    });
    connect(m_refreshPHP, &QPushButton::clicked, this, [this]() { m_model.refreshPHPVersions(); });

    // ---- Database ----
    QVBoxLayout* database = groupBox(page, QStringLiteral("Database"));
    QHBoxLayout* statusRow = row(database);
    m_pill = new StatusPill(QStringLiteral("mySQL"), Theme::green());
    statusRow->addWidget(m_pill, 0, Qt::AlignVCenter);
    m_databaseStatus = new ElidedLabel(QString(), 3);
    Theme::setForeground(m_databaseStatus, Theme::secondary());
    m_databaseStatus->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    statusRow->addWidget(m_databaseStatus, 1, Qt::AlignVCenter);
    QHBoxLayout* checkRow = row(database);
    checkRow->addWidget(secondaryLabel(QStringLiteral("Database starts automatically when the app opens.")), 0,
                        Qt::AlignVCenter);
    m_checkDatabase = new QPushButton(QStringLiteral("Check Database"));
    checkRow->addWidget(m_checkDatabase, 0, Qt::AlignVCenter);
    checkRow->addStretch(1);
    connect(m_checkDatabase, &QPushButton::clicked, this, [this]() { m_model.checkMySQL(); });

    // ---- phpAdmin ----
    QVBoxLayout* admin = groupBox(page, QStringLiteral("phpAdmin"));
    m_phpMyAdminRoot = new ElidedLabel(QString(), 1);
    Theme::setForeground(m_phpMyAdminRoot, Theme::secondary());
    m_phpMyAdminRoot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    admin->addWidget(m_phpMyAdminRoot);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    grid->setAlignment(Qt::AlignLeft);
    const QStringList labels = {QStringLiteral("URL"), QStringLiteral("Server"), QStringLiteral("Username"),
                                QStringLiteral("Password")};
    // Pointers to the label members let the loop store each new value label in its member; this
    // array and labels must keep the same order and length.
    QLabel** values[] = {&m_url, &m_server, &m_username, &m_password};
    for (int i = 0; i < labels.size(); ++i) {
        grid->addWidget(secondaryLabel(labels[i]), i, 0, Qt::AlignLeft | Qt::AlignVCenter);
        QLabel* value = plainLabel();
        value->setFont(Theme::monospacedFont(Theme::TextStyle::callout));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(value, i, 1, Qt::AlignLeft | Qt::AlignVCenter);
        *values[i] = value;
    }
    admin->addLayout(grid);

    QLabel* hint = secondaryLabel(QStringLiteral("Default phpAdmin login is root / kelp. You can change the mySQL root "
                                                 "password here; Kovani will update phpAdmin automatically."));
    hint->setWordWrap(true);
    admin->addWidget(hint);

    QHBoxLayout* passwordRow = row(admin);
    m_currentPassword = new PasswordField(QStringLiteral("Current password"));
    m_currentPassword->setMaximumWidth(180);
    m_newPassword = new PasswordField(QStringLiteral("New password"));
    m_newPassword->setMaximumWidth(180);
    m_newPassword->setText(m_newMySQLPassword);
    m_changePassword = new QPushButton(QStringLiteral("Change mySQL Password"));
    passwordRow->addWidget(m_currentPassword, 1, Qt::AlignVCenter);
    passwordRow->addWidget(m_newPassword, 1, Qt::AlignVCenter);
    passwordRow->addWidget(m_changePassword, 0, Qt::AlignVCenter);
    passwordRow->addStretch(1);
    // Kept as the user types so changePassword sends exactly what the field holds.
    connect(m_currentPassword, &PasswordField::textChanged, this,
            [this](const QString& text) { m_currentMySQLPassword = text; });
    connect(m_newPassword, &PasswordField::textChanged, this, [this](const QString& text) {
        m_newMySQLPassword = text;
        // The button state depends only on the new password, so only this field re-evaluates it.
        refreshChangeButton();
    });
    connect(m_changePassword, &QPushButton::clicked, this, &SettingsPage::changePassword);

    QHBoxLayout* openRow = row(admin);
    m_openPhpMyAdmin = new QPushButton(QStringLiteral("Open phpAdmin"));
    Theme::makeProminent(m_openPhpMyAdmin);
    openRow->addWidget(m_openPhpMyAdmin, 0, Qt::AlignVCenter);
    m_installed = secondaryLabel();
    openRow->addWidget(m_installed, 0, Qt::AlignVCenter);
    openRow->addStretch(1);
    connect(m_openPhpMyAdmin, &QPushButton::clicked, this, [this]() { m_model.openPhpMyAdmin(); });

    page->addStretch(1);

    connect(&m_model, &AppModel::phpVersionsChanged, this, &SettingsPage::refreshPHP);
    // Config changes can alter the selected PHP and every phpMyAdmin value, so both refreshes run
    // before the password check below.
    connect(&m_model, &AppModel::configChanged, this, [this]() {
        refreshPHP();
        refreshPhpMyAdmin();
        const QString& stored = m_model.config().mysqlPassword;
        const QString shown = stored.isEmpty() ? kDefaultPassword : stored;
        // The field follows the stored password only while it still holds what the page filled in.
        // For example, showEvent fills "kelp" and config later stores a generated password, so the
        // field takes the new value. If the user has typed anything else, the field is left alone.
        // An empty fill value means showEvent has not filled the field yet.
        if (!m_filledMySQLPassword.isEmpty() && m_currentMySQLPassword == m_filledMySQLPassword
            && shown != m_filledMySQLPassword) {
            m_filledMySQLPassword = shown;
            m_currentPassword->setText(shown);
        }
    });
    connect(&m_model, &AppModel::databaseStatusChanged, this, &SettingsPage::refreshDatabase);
    // The installed line follows the folder on disk; an install or start always ends with a
    // status message or a change of the running servers.
    connect(&m_model, &AppModel::statusMessageChanged, this, &SettingsPage::refreshPhpMyAdmin);
    connect(&m_model, &AppModel::runningProjectsChanged, this, &SettingsPage::refreshPhpMyAdmin);

    refreshPHP();
    refreshDatabase();
    refreshPhpMyAdmin();
    refreshChangeButton();
}

// Fills the current-password field from the config when the page is shown and the field is empty;
// a field the user has cleared is filled again on the next show.
void SettingsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_currentMySQLPassword.isEmpty()) {
        const QString& stored = m_model.config().mysqlPassword;
        m_currentMySQLPassword = stored.isEmpty() ? kDefaultPassword : stored;
        // Remembering the filled value lets the configChanged handler tell an untouched field from
        // one the user edited.
        m_filledMySQLPassword = m_currentMySQLPassword;
        m_currentPassword->setText(m_currentMySQLPassword);
    }
}

void SettingsPage::refreshPHP()
{
    const QList<PHPVersion>& versions = m_model.phpVersions();
    const QString& chosen = m_model.config().selectedPhp;
    {
        // Blocking signals keeps clear, addItem and setCurrentIndex from reaching the
        // currentIndexChanged handler, which would otherwise call selectPHP during a refill.
        const QSignalBlocker blocker(m_picker);
        m_picker->clear();
        int current = -1;
        for (const PHPVersion& runtime : versions) {
            // An entry reads, for example, "8.3.1 - /usr/bin/php (requires 8.5+)"; the item data
            // is the binary path, which the picker handler compares with the config.
            QString text = runtime.version + QStringLiteral(" - ") + runtime.binary;
            if (!runtime.supported)
                text += QStringLiteral(" (requires 8.5+)");
            m_picker->addItem(text, runtime.binary);
            // If several entries share the chosen binary, only the first is made current. If none
            // matches, current stays -1 and nothing is shown as selected.
            if (current < 0 && runtime.binary == chosen)
                current = m_picker->count() - 1;
        }
        m_picker->setCurrentIndex(current);
    }

    // The label and the built-in line follow the model's selectedPHP, which is read separately
    // from the picker's entries.
    const std::optional<PHPVersion> selected = m_model.selectedPHP();
    if (selected) {
        m_selectedPHP->setText(QStringLiteral("Selected PHP ") + selected->version);
        Theme::setForeground(m_selectedPHP, Theme::secondary());
    } else {
        m_selectedPHP->setText(QStringLiteral("No PHP 8.5+ runtime found."));
        Theme::setForeground(m_selectedPHP, Theme::red());
    }
    // Shown only when the selected binary's path lies inside the app bundle's php85 resources
    // folder.
    m_builtInPHP->setVisible(selected && selected->binary.contains(QStringLiteral("/Contents/Resources/php85/")));
}

void SettingsPage::refreshDatabase()
{
    m_databaseStatus->setText(Text::displayable(m_model.databaseStatus()));
}

void SettingsPage::refreshPhpMyAdmin()
{
    const AppConfig& config = m_model.config();
    m_phpMyAdminRoot->setText(config.phpMyAdminRoot);
    m_url->setText(QStringLiteral("http://localhost:") + QString::number(config.phpMyAdminPort));
    m_server->setText(config.mysqlHost + u':' + QString::number(config.mysqlPort));
    m_username->setText(config.mysqlUser);
    m_password->setText(config.mysqlPassword.isEmpty() ? kDefaultPassword : config.mysqlPassword);
    const QFileInfo root(config.phpMyAdminRoot);
    // An empty root counts as not installed. isSymLink also counts a link whose target is missing,
    // which exists() alone would report as absent.
    const bool installed = !config.phpMyAdminRoot.isEmpty() && (root.exists() || root.isSymLink());
    m_installed->setText(installed ? QStringLiteral("Installed and auto-started.")
                                   : QStringLiteral("Will auto-install on first open."));
}

void SettingsPage::refreshChangeButton()
{
    // Trimmed so that a whitespace-only new password, such as "  ", leaves the button disabled.
    m_changePassword->setEnabled(!Text::trimmed(m_newMySQLPassword).isEmpty());
}

void SettingsPage::changePassword()
{
    m_model.changeMySQLPassword(m_currentMySQLPassword, m_newMySQLPassword);
    // After the request, the new password is treated as the current one. Because the field no
    // longer equals m_filledMySQLPassword, unless the two happen to match, later config changes
    // stop overwriting it.
    m_currentMySQLPassword = m_newMySQLPassword;
    m_currentPassword->setText(m_currentMySQLPassword);
}

/*
 * Creates the window's shared actions and places them in the menus and the toolbar. init_actions
 * has to run first, because init_menu and init_toolbar only hand on the pointers it stored.
 * ToolbarStyle and check_toolbar_overflow both serve the extension button that Qt shows when the
 * toolbar is too narrow: the first reserves room for it, the second gives it its arrow text and
 * tooltip.
 */
#include "core/program_values.h"
#include "core/translator.h"
#include "window/dark_theme.h"
#include "window/main_window.h"
#include "window/slot_guard.h"
#include "window/standard_icons.h"

#include <QActionGroup>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

namespace {
// The toolbar lays its extension button out in the style's extension extent (12 px in
// Fusion), far narrower than the arrow text, padding and margin the style sheet gives it:
// the arrow was cut off. The extent grows to what the button itself asks for.
class ToolbarStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style created here; the toolbar is only watched.
    explicit ToolbarStyle(QToolBar* toolbar)
        : QProxyStyle(QStyleFactory::create(APP_STYLE_NAME)), toolbar_(toolbar) {}

    // The extent can only grow: with a base value of 12 and a button hint 34 wide, a horizontal
    // toolbar gets 34, while a hint of 10 leaves 12. Other metrics pass through unchanged.
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        if (metric != PM_ToolBarExtensionExtent || !toolbar_)
            return value;
        // The button is Qt's own child widget, reachable only by its internal object name.
        auto* ext = toolbar_->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        if (!ext)
            return value;
        // The plain tool button's hint; the extension's own hint is the extent itself.
        const QSize wanted = ext->QToolButton::sizeHint();
        return std::max(value, toolbar_->orientation() == Qt::Horizontal ? wanted.width()
                                                                         : wanted.height());
    }

private:
    // Becomes null when the toolbar is destroyed, so a style that outlives it falls back to the
    // base metric instead of using a dangling pointer.
    QPointer<QToolBar> toolbar_;
};
} // namespace

void Main::init_actions() {
    // The text stays empty because retranslate_ui sets it for the current language; the window as
    // parent frees the action.
    const auto make = [this](QStyle::StandardPixmap icon) {
        return new QAction(standard_icon(style(), icon), QString(), this);
    };
    action_mount_sel = make(QStyle::SP_DriveNetIcon);
    action_unmnt_sel = make(QStyle::SP_DialogCancelButton);
    action_mount_all = make(QStyle::SP_DialogApplyButton);
    action_unmnt_all = make(QStyle::SP_DialogCancelButton);
    action_diag = make(QStyle::SP_MessageBoxInformation);
    action_add = make(QStyle::SP_FileDialogNewFolder);
    action_edit = make(QStyle::SP_FileDialogDetailedView);
    action_del = make(QStyle::SP_TrashIcon);
    action_export = new QAction(this);
    action_import = new QAction(this);
    action_updates = new QAction(this);
    action_about = new QAction(this);
    action_refresh = make(QStyle::SP_BrowserReload);
    action_linux_help = make(QStyle::SP_MessageBoxQuestion);
    action_pick_rc = new QAction(this);
    action_open_ini = new QAction(this);

    connect(action_updates, &QAction::triggered, this,
            [this] { guarded([this] { open_store_updates(); }); });
    connect(action_about, &QAction::triggered, this, [this] { guarded([this] { show_about(); }); });
    // Both helpers connect actions made above, so they must stay behind them: a connect on a null
    // action would fail and leave the entry dead.
    connect_target_actions();
    connect_tool_actions();
}

void Main::init_menu() {
    QMenuBar* bar = menuBar();
    file_menu = bar->addMenu(QString());
    file_menu->addAction(action_export);
    file_menu->addAction(action_import);

    language_menu = bar->addMenu(QString());
    // A QActionGroup is exclusive by default, so checking one language unchecks the other.
    auto* lang_group = new QActionGroup(this);
    lang_de_action = new QAction(QStringLiteral("Deutsch"), this);
    lang_de_action->setCheckable(true);
    lang_en_action = new QAction(QStringLiteral("English"), this);
    lang_en_action->setCheckable(true);
    // triggered does not fire on setChecked, so marking the current language at the end of this
    // method does not start a language change. A language other than "en" marks German.
    connect(lang_de_action, &QAction::triggered, this,
            [this] { guarded([this] { change_language(QStringLiteral("de")); }); });
    connect(lang_en_action, &QAction::triggered, this,
            [this] { guarded([this] { change_language(QStringLiteral("en")); }); });
    lang_group->addAction(lang_de_action);
    lang_group->addAction(lang_en_action);
    language_menu->addAction(lang_de_action);
    language_menu->addAction(lang_en_action);

    help_menu = bar->addMenu(QString());
    help_menu->addAction(action_linux_help);
    help_menu->addAction(action_updates);
    help_menu->addAction(action_about);

    (current_lang == u"en" ? lang_en_action : lang_de_action)->setChecked(true);
}

void Main::init_toolbar() {
    toolbar = addToolBar(QStringLiteral("Main Toolbar"));
    toolbar->setIconSize(QSize(28, 28));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Owned by the window, created after the toolbar: destroyed after it and its buttons.
    auto* toolbar_style = new ToolbarStyle(toolbar);
    // QWidget::setStyle takes no ownership, so the parent is what frees the style.
    toolbar_style->setParent(this);
    toolbar->setStyle(toolbar_style);
    // A null entry stands for a separator, so this one list fixes both the order and the grouping.
    const QList<QAction*> actions = {
        action_mount_sel, action_unmnt_sel, action_edit,      nullptr, action_add,
        action_del,       nullptr,          action_refresh,   nullptr, action_mount_all,
        action_unmnt_all, action_diag,      action_linux_help};
    for (QAction* action : actions) {
        if (action) {
            // Needs the icon size set above. The icon is replaced on the shared action itself, so
            // the Linux-help entry in the Help menu gets the new one too.
            action->setIcon(icon_drawn_at(action->icon(), toolbar->iconSize()));
            toolbar->addAction(action);
        } else {
            toolbar->addSeparator();
        }
    }
}

// resizeEvent calls this through a zero timer, so it runs from the event loop after the resize has
// been handled.
void Main::check_toolbar_overflow() {
    auto* ext_btn = toolbar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    if (!ext_btn)
        return;
    ext_btn->setText(QStringLiteral(" \u2794 "));
    // A tool button shows just its icon by default; the arrow text needs this style to appear.
    ext_btn->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ext_btn->setToolTip(
        translator().get(QStringLiteral("tooltip_more_actions"),
                         QStringLiteral("Weitere Aktionen rechts verfügbar (z. B. Löschen)")));
}

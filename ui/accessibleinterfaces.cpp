/*
 * Gives Qt custom accessibility interfaces for link-like push buttons and for tab widgets. install
 * registers interfaceFor as a factory, which Qt calls with a class name and the object; a null
 * answer leaves the widget to Qt's other factories.
 */
#include "accessibleinterfaces.h"

#include <QAccessibleWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

namespace {

class LinkButtonInterface : public QAccessibleWidget
{
public:
    explicit LinkButtonInterface(QPushButton *button)
        : QAccessibleWidget(button, QAccessible::Link)
    {
    }

    QString text(QAccessible::Text type) const override
    {
        // The base class does not know a button's caption, so it is supplied here when no
        // accessible name is set.
        if (type == QAccessible::Name && widget()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(type);
    }

    // Press is listed ahead of the base class's actions, which doAction passes back to it.
    QStringList actionNames() const override { return QStringList(pressAction()) << QAccessibleWidget::actionNames(); }

    void doAction(const QString &action) override
    {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (button()->isEnabled())
            button()->click();
    }

private:
    // The cast relies on interfaceFor, which makes this class for push buttons only.
    QPushButton *button() const { return static_cast<QPushButton *>(widget()); }
};

// Counting, fetching and indexing all use shownChildren, so their indices agree.
class TabWidgetInterface : public QAccessibleWidget
{
public:
    explicit TabWidgetInterface(QTabWidget *tabWidget)
        : QAccessibleWidget(tabWidget)
    {
    }

    int childCount() const override { return shownChildren().size(); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> children = shownChildren();
        return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // An object that is not a listed widget gives -1, as a null child does.
        return child ? shownChildren().indexOf(qobject_cast<QWidget *>(child->object())) : -1;
    }

private:
    QList<QWidget *> shownChildren() const
    {
        const QTabBar *hiddenBar = static_cast<QTabWidget *>(widget())->tabBar();
        // Null from here on when the bar is in use, so the filter below then drops no bar.
        if (!hiddenBar->isHidden())
            hiddenBar = nullptr;
        QList<QWidget *> children;
        for (QObject *object : widget()->children()) {
            auto *child = qobject_cast<QWidget *>(object);
            if (child && !child->isWindow() && child != hiddenBar)
                children << child;
        }
        return children;
    }
};

QAccessibleInterface *interfaceFor(const QString &className, QObject *object)
{
    // Qt also tries base class names, so subclasses match. Without the property the button keeps
    // its standard interface.
    if (className == QLatin1String("QPushButton") && object->property("accessibleLink").toBool())
        return new LinkButtonInterface(static_cast<QPushButton *>(object));
    if (className == QLatin1String("QTabWidget"))
        return new TabWidgetInterface(static_cast<QTabWidget *>(object));
    return nullptr;
}

} // namespace

namespace AccessibleInterfaces {

void install()
{
    // The static's initialiser runs on the first call only, so repeated calls register the factory
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(interfaceFor);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace AccessibleInterfaces

#pragma once

// Answers the modal dialogs and message boxes that a window opens while the test waits: each
// one that appears takes the next answer of the queue, in order, and is recorded. A modal
// that finds the queue empty is recorded as unexpected and dismissed, so a test never hangs.

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

struct SeenModal {
    QString kind;  // the class name of the dialog ("QMessageBox", "ExitDialog", ...)
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool expected = true;
};

class ModalAnswerer
{
public:
    using Answer = std::function<void(QDialog *)>;

    ModalAnswerer()
    {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
        m_poll.start();
    }

    // Clicks a standard button of the next message box.
    void pressButton(QMessageBox::StandardButton button)
    {
        m_answers << [button](QDialog *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                box->button(button)->click();
            else
                dialog->reject();
        };
    }
    // Clicks the push button of that object name in the next dialog.
    void clickNamed(const QString &objectName)
    {
        m_answers << [objectName](QDialog *dialog) {
            if (QPushButton *button = dialog->findChild<QPushButton *>(objectName))
                button->click();
            else
                dialog->reject();
        };
    }
    void answerWith(const Answer &answer) { m_answers << answer; }
    // Clicks a standard button of the message box with this title, whenever it comes: for
    // boxes that open on top of one another, where the order of appearance is not the order
    // of the signals that caused them.
    void pressButtonIn(const QString &title, QMessageBox::StandardButton button)
    {
        answerIn(title, [button](QDialog *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                box->button(button)->click();
        });
    }
    // Answers the next dialog with this title, whenever it comes, with a function of the test.
    void answerIn(const QString &title, const Answer &answer) { m_byTitle.insert(title, answer); }

    QList<SeenModal> seen() const { return m_seen; }
    int pending() const { return m_answers.size(); }

private:
    void poll()
    {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || m_handled.contains(dialog) || !dialog->isVisible())
            return;
        m_handled << dialog;
        SeenModal modal;
        modal.kind = QString::fromLatin1(dialog->metaObject()->className());
        modal.title = dialog->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            modal.text = box->text();
            modal.icon = box->icon();
        }
        Answer answer = m_byTitle.take(modal.title);
        if (!answer && !m_answers.isEmpty())
            answer = m_answers.takeFirst();
        modal.expected = bool(answer);
        if (!answer)
            answer = [](QDialog *d) { d->reject(); };
        m_seen << modal;
        // Answered from a fresh event, so the dialog's exec() is fully under way.
        QPointer<QDialog> guarded(dialog);
        QTimer::singleShot(0, [guarded, answer] {
            if (guarded)
                answer(guarded);
        });
    }

    QTimer m_poll;
    QList<Answer> m_answers;
    QMap<QString, Answer> m_byTitle;
    QList<QPointer<QDialog>> m_handled;
    QList<SeenModal> m_seen;
};

#include "support/modal_script.h"

#include "support/wait_limits.h"

#include <QApplication>
#include <QWidget>

ModalScript::ModalScript(std::function<bool(QWidget*)> act, int timeout_ms) {
    timer_ = new QTimer(qApp);
    timer_->setInterval(20);
    auto ticks_left = std::make_shared<int>(scaled_ms(timeout_ms) / 20);
    QTimer* timer = timer_;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, ticks_left, act, opened = opened_] {
        // Stopped while `act` runs: a box it opens must not see this timer again.
        timer->stop();
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && act(modal)) {
            *opened = true;
            timer->deleteLater();
        } else if (--*ticks_left <= 0) {
            timer->deleteLater();
        } else {
            timer->start();
        }
    });
    timer_->start();
}

ModalScript::~ModalScript() {
    delete timer_.data();
}

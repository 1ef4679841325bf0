#pragma once
// Acting on a modal dialog while a window operation holds it open, from inside its event loop.

#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

class QWidget;

// Offers each visible modal widget that appears within `timeout_ms` to `act`, which returns
// true once it has taken one (and closed it); then stops. If none is taken, nothing more
// runs; `opened` tells.
class ModalScript {
public:
    explicit ModalScript(std::function<bool(QWidget*)> act, int timeout_ms = 5000);
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;
    bool opened() const { return *opened_; }

private:
    std::shared_ptr<bool> opened_ = std::make_shared<bool>(false);
    QPointer<QTimer> timer_;
};

// A script for the first modal dialog of type T: `act` gets it and closes it.
template <typename T> std::function<bool(QWidget*)> on_dialog(std::function<void(T*)> act) {
    return [act](QWidget* widget) {
        T* dialog = qobject_cast<T*>(widget);
        if (!dialog)
            return false;
        act(dialog);
        return true;
    };
}

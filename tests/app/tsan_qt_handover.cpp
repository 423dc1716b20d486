// Linked into the window's tests in ThreadSanitizer builds only.
//
// Qt is not built with ThreadSanitizer, so the way a worker hands a call to the GUI thread (an
// event posted under Qt's mutex, a semaphore the caller waits on, a reference count) is
// invisible to it: every value passed through such a call would be reported as a race, on
// both sides. This tells ThreadSanitizer of that hand-over, as Qt orders it, and of nothing
// else. Each call queued to another thread is wrapped so that
//   - the caller releases kQueued before Qt posts it;
//   - the receiving thread acquires kQueued before it carries the call out, and releases
//     kDone once it has returned;
//   - whoever frees the call, and a caller that waited for it, acquire kDone first.
// Races outside queued calls are still seen.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <QObject>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace {

char kQueued;
char kDone;

using InvokeMethodImpl = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);

InvokeMethodImpl QtInvokeMethodImpl() {
    static const auto real = reinterpret_cast<InvokeMethodImpl>(
        ::dlvsym(RTLD_NEXT,
                 "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14C"
                 "onnectionTypeEPv",
                 "Qt_6"));
    if (real == nullptr) {
        std::fprintf(stderr, "tsan_qt_handover: QMetaObject::invokeMethodImpl not found in Qt\n");
        std::abort();
    }
    return real;
}

// A queued call around the program's own. Qt owns it as it owns every call object: created
// with new, it is deleted by its own Destroy when Qt drops the last reference.
class HandedOver final : public QtPrivate::QSlotObjectBase {
  public:
    explicit HandedOver(QtPrivate::QSlotObjectBase* inner)
        : QSlotObjectBase(&Impl), inner_(inner) {}

  private:
    static void Impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret) {
        auto* call = static_cast<HandedOver*>(self);
        switch (which) {
            case Call:
                __tsan_acquire(&kQueued);
                call->inner_->call(receiver, args);
                __tsan_release(&kDone);
                break;
            case Destroy:
                __tsan_acquire(&kDone);
                call->inner_->destroyIfLastRef();
                delete call;
                break;
            case Compare:
                *ret = call->inner_->compare(args);
                break;
            default:
                break;
        }
    }

    QtPrivate::QSlotObjectBase* inner_;
};

}  // namespace

// Every functor call this program's code queues (QMetaObject::invokeMethod with a lambda)
// comes here before Qt's own.
bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot,
                                   Qt::ConnectionType type, void* ret) {
    const bool queued = object != nullptr && object->thread() != QThread::currentThread() &&
                        type != Qt::DirectConnection;
    if (!queued) return QtInvokeMethodImpl()(object, slot, type, ret);
    auto* handedOver = new HandedOver(slot);
    __tsan_release(&kQueued);
    const bool result = QtInvokeMethodImpl()(object, handedOver, type, ret);
    if (type == Qt::BlockingQueuedConnection) __tsan_acquire(&kDone);
    return result;
}

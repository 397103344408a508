#pragma once
// The delegate of an element (not retained by it). Its one callback from the toolbox is
// effectCompleted, sent when an effect ends itself (KyCoreEffect::requestDeath), on the main
// thread; subclasses of KyCoreElement send callbacks of their own to the same delegate through
// subclasses of this class.
//
// Whether the delegate answers matters: an effect that ends sends effectCompleted only when
// respondsToEffectCompleted() is true (the default); the do-nothing default then runs.
#include <memory>

namespace vistrel {

class KyCoreEffect;

class KyCoreElementDelegate {
public:
    virtual ~KyCoreElementDelegate() = default;
    virtual bool respondsToEffectCompleted() const { return true; }
    virtual void effectCompleted(const std::shared_ptr<KyCoreEffect> &) {}
};

} // namespace vistrel

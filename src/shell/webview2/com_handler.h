#pragma once
// WebView2 reports through COM callback objects with one Invoke method; this makes one from a
// function. The SDK's own helper needs WRL, which mingw-w64 lacks.

#include <windows.h>

#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>

namespace kivora::shell::webview2 {

template <class Interface, class... Arguments>
class Handler final : public Interface {
 public:
  using Function = std::function<HRESULT(Arguments...)>;

  // A new handler holding one reference, which the caller hands over (see handler()).
  Handler(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
    return function_(arguments...);
  }

 private:
  ~Handler() = default;
  const IID iid_;
  Function function_;
  std::atomic<ULONG> references_{1};
};

// Calls `use` with a new handler and drops this side's reference afterwards: WebView2 takes its
// own reference for as long as it needs the handler.
template <class Interface, class... Arguments, class Use>
HRESULT with_handler(const IID& iid,
                     std::type_identity_t<std::function<HRESULT(Arguments...)>> function, Use use) {
  auto* handler = new Handler<Interface, Arguments...>(iid, std::move(function));
  const HRESULT result = use(static_cast<Interface*>(handler));
  handler->Release();
  return result;
}

}  // namespace kivora::shell::webview2

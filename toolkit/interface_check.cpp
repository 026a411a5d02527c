// Holds every backend to the one interface: the members the application uses, with the types it
// uses them at. A backend that lacks one, or gives it another type, does not build.

#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/list_view.h"
#include "toolkit/long_work.h"
#include "toolkit/look.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>

namespace {

// Exact match, references and const included; used where a conversion would not do, as for handler
// fields.
template <typename Member, typename Type> constexpr bool is = std::is_same_v<Member, Type>;
// Looser than is: the backend may return any type that converts implicitly to the expected one.
template <typename Expected, typename Actual>
constexpr bool returns = std::is_convertible_v<Actual, Expected>;

using std::string;

// The application object.
static_assert(is<decltype(Application()), TApplication&>);
static_assert(returns<const string&, decltype(Application().title())>);
// Taking the member's address needs a single, unambiguous setTitle, and default arguments do not
// count through it: an extra defaulted parameter would fail here. The return type is left
// unchecked.
static_assert(std::is_invocable_v<decltype(&TApplication::setTitle), TApplication&, string>);
static_assert(
    std::is_invocable_v<decltype(&TApplication::setIdentity), TApplication&, string, string>);
static_assert(
    std::is_invocable_v<decltype(&TApplication::showStopMessage), TApplication&, string, string>);
static_assert(returns<bool, decltype(Application().modalShown())>);
static_assert(returns<int, decltype(Application().runLoop())>);
// A plain char* argument suits a parameter of either char* or const char*.
static_assert(std::is_invocable_v<decltype(&TApplication::initialize), TApplication&, char*>);
static_assert(std::is_invocable_v<decltype(&TApplication::handleException), TApplication&,
                                  const std::exception&>);

// The form and the plain controls.
static_assert(std::is_default_constructible_v<TForm>);
// A form is only named inside decltype, so none is ever built by these checks.
static_assert(returns<string, decltype(std::declval<TForm&>().caption())>);
static_assert(std::is_invocable_v<decltype(&TForm::setCaption), TForm&, string>);
static_assert(std::is_invocable_v<decltype(&TForm::setName), TForm&, string>);
static_assert(std::is_invocable_v<decltype(&TForm::queueCall), TForm&, std::function<void()>>);
// The handler fields must be exactly these std::function types, as handlers are assigned to them
// and called with these arguments.
static_assert(is<decltype(TForm::OnCloseQuery), std::function<bool()>>);
static_assert(is<decltype(TForm::CanDropFile), std::function<bool()>>);
static_assert(is<decltype(TForm::OnDropFile), std::function<void(const string&)>>);
// Caption first, then parent. The parent parameter may be any type a TGroupBox pointer converts
// to.
static_assert(std::is_constructible_v<TButton, string, TGroupBox*>);
static_assert(is<decltype(TButton::OnClick), std::function<void(TObject*)>>);
static_assert(std::is_constructible_v<TEdit, TGroupBox*>);
static_assert(returns<string, decltype(std::declval<TEdit&>().text())>);
static_assert(std::is_invocable_v<decltype(&TEdit::setText), TEdit&, string>);
static_assert(returns<int, decltype(std::declval<TProgressBar&>().position())>);
static_assert(returns<int, decltype(std::declval<TProgressBar&>().max())>);

// The list.
static_assert(returns<string, decltype(std::declval<TListItem&>().caption())>);
static_assert(returns<string, decltype(std::declval<TListItem&>().subItem(0))>);
static_assert(returns<int, decltype(std::declval<TListItem&>().index())>);
// Passes whether selected() returns the item by value or by reference, as long as a TListItem can
// be made from it.
static_assert(returns<TListItem, decltype(std::declval<TListView&>().selected())>);
// Checks the argument order and that the numbers are accepted; a wider integer parameter would
// pass too.
static_assert(std::is_invocable_v<decltype(&TListView::addRow), TListView&, const void*,
                                  std::int32_t, std::int32_t>);
// The item is part of the exact signature and arrives by value.
static_assert(
    is<decltype(TListView::OnSelectItem), std::function<void(TObject*, TListItem, bool)>>);

// The dialogs and their script.
static_assert(std::is_base_of_v<TFileDialog, TOpenDialog>);
static_assert(std::is_base_of_v<TFileDialog, TSaveDialog>);
static_assert(returns<const string&, decltype(std::declval<TFileDialog&>().fileName())>);
static_assert(std::is_invocable_v<decltype(&TFileDialog::setFileName), TFileDialog&, string>);
static_assert(std::is_invocable_v<decltype(&TFileDialog::setFilter), TFileDialog&, string>);
static_assert(returns<bool, decltype(std::declval<TFileDialog&>().execute())>);
// Nothing is evaluated, so the record may be empty, and its container may be of any type with a
// front().
static_assert(returns<string, decltype(DialogScript::shown().front().fileName)>);

// Long work.
static_assert(returns<bool, decltype(std::declval<TLongWork&>().step())>);

} // namespace

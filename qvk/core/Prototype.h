#pragma once

#include <memory>
#include <utility>

namespace qvk::core {

// The prototype classes (command paths, connections, finders, extensions, identifiers) are
// copied with `clone` and, one class level at a time, with `copyFrom`. Both are written once here, on
// top of the class's copy constructor and copy assignment, so a field added to a class is
// copied without being named. A class whose copies must leave a member behind says so in
// that member's type (`NotCopied`) or in its own copy constructor.
//
// Derived names its own class and Base the class it derives from:
//     class CommandPath : public core::Prototype<CommandPath, core::CommandPath> { ... };
// and its constructors initialise the helper with Base's arguments.

// The level's own copy step: `copyFrom(const Derived&)`, a new virtual operation that
// copies Derived's fields and then those of the levels below, through Derived's copy
// assignment. The copy steps of the levels below stay visible.
template <class Derived, class Base>
class CopyStep : public Base {
public:
    using Base::Base;
    using Base::copyFrom;

    virtual void copyFrom(const Derived& other) { static_cast<Derived&>(*this) = other; }

protected:
    CopyStep() = default;
    CopyStep(const CopyStep&) = default;
    CopyStep& operator=(const CopyStep&) = default;
};

// `clone`: a new object of Derived made by its copy constructor, owned by the caller.
template <class Derived, class Base>
class Cloned : public Base {
public:
    using Base::Base;
    // The class `clone` returns: the root of the hierarchy.
    using Root = typename decltype(std::declval<const Base&>().clone())::element_type;

    std::unique_ptr<Root> clone() const override
    {
        return std::unique_ptr<Root>(new Derived(static_cast<const Derived&>(*this)));
    }

protected:
    Cloned() = default;
    Cloned(const Cloned&) = default;
    Cloned& operator=(const Cloned&) = default;
};

// Both: `clone` and the level's own `copyFrom`.
template <class Derived, class Base>
class Prototype : public Cloned<Derived, CopyStep<Derived, Base>> {
public:
    using Cloned<Derived, CopyStep<Derived, Base>>::Cloned;

protected:
    Prototype() = default;
    Prototype(const Prototype&) = default;
    Prototype& operator=(const Prototype&) = default;
};

// A member that belongs to one object and never travels with a copy: an open handle, the
// scratch of one scan or of one command. A copy starts from a value-initialised T (a null
// handle, an empty set); an assignment from another object leaves the target's own value
// in place. It reads and is assigned as the T it holds.
template <class T>
struct NotCopied {
    NotCopied() = default;
    NotCopied(const NotCopied&) : value() {}
    // Copies nothing, so assigning an object to itself is as safe as any other.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
    NotCopied& operator=(const NotCopied&) { return *this; }
    ~NotCopied() = default;

    NotCopied& operator=(T other)
    {
        value = std::move(other);
        return *this;
    }
    operator T&() { return value; }
    operator const T&() const { return value; }

    T value{};
};

} // namespace qvk::core

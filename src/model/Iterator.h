#pragma once
#include <list>
#include <memory>

namespace quarra {

// Walk over the element pointers of a result container.
template <class T>
class IIterator {
public:
    virtual ~IIterator() = default;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool IsEnd() const = 0;
    // The element at the cursor; only valid while !IsEnd().
    virtual T* Current() const = 0;
};

// IIterator over any standard container whose elements are T* or std::unique_ptr<T>.
// The container is not owned and must outlive the iterator.
template <class T, class Container>
class ContainerIterator : public IIterator<T> {
public:
    explicit ContainerIterator(const Container& container) : m_container(container), m_it(container.begin()) {}
    void First() override { m_it = m_container.begin(); }
    void Next() override {
        if (m_it != m_container.end()) ++m_it;
    }
    bool IsEnd() const override { return m_it == m_container.end(); }
    T* Current() const override { return Address(*m_it); }

private:
    static T* Address(T* p) { return p; }
    static T* Address(const std::unique_ptr<T>& p) { return p.get(); }

    const Container& m_container;
    typename Container::const_iterator m_it;
};

// Walks a list of element pointers.
template <class T>
using ListIterator = ContainerIterator<T, std::list<T*>>;

}  // namespace quarra

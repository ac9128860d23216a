// A small owner for a descriptor: it closes what it holds when it goes out
// of scope.
#pragma once

#include <errno.h>
#include <unistd.h>

// Holds a T and hands it to Free when it is replaced or goes out of scope.
// Releasing keeps errno as it was, so a caller can give up a resource on
// the way out of a failure and still report the error that caused it.
template <class T, T Empty, int (*Free)(T)>
class Holder {
public:
    explicit Holder(T value = Empty) : value_(value) {}
    ~Holder() { reset(); }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    T get() const { return value_; }
    T release()
    {
        T value = value_;
        value_ = Empty;
        return value;
    }
    void reset(T value = Empty)
    {
        if (value_ != Empty) {
            const int saved = errno;
            (void)Free(value_);
            errno = saved;
        }
        value_ = value;
    }

private:
    T value_;
};

using FdHolder = Holder<int, -1, close>;

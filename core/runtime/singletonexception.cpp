/*
 * Stores its own copy of the message; what() hands out a pointer into it.
 */
#include "core/runtime/singletonexception.h"

SingletonException::SingletonException(std::string const &message)
    : m_message(message)
{
}

SingletonException::~SingletonException() = default;

const char *SingletonException::what() const noexcept
{
    return m_message.c_str();
}

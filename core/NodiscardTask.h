#pragma once

// Included before anything else in every translation unit of the project (see cmake/Vorn.cmake):
// a coroutine whose task is dropped runs on unowned, and whatever it throws is lost. Declaring
// the task type [[nodiscard]] before QCoro's own header defines it makes every dropped task a
// compile error (-Werror=unused-result); start such work through a TaskOwner or await it.
namespace QCoro {
template <typename T> class [[nodiscard]] Task;
} // namespace QCoro

// Channels between threads: a multi-producer single-consumer queue (unbounded, or holding
// at most one message) and a one-shot reply slot. Senders are cheap to copy; when every
// sender is gone the receiver sees the channel closed, and when the receiver is gone every
// send fails, so neither side waits on a partner that left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tvl {

enum class RecvStatus { Value, Empty, Closed, TimedOut };

namespace detail {

template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> queue;
  size_t capacity = 0;  // 0: unbounded
  size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

template <typename T>
class Receiver;

// The sending end; copy it to give another producer its own handle.
template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Queues a message; on a bounded channel waits for room. False when the receiver is gone.
  bool send(T value) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    if (state_->capacity > 0)
      state_->writable.wait(lock, [&] {
        return !state_->receiver_alive || state_->queue.size() < state_->capacity;
      });
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    state_->readable.notify_one();
    return true;
  }

  // Queues a message only when there is room now. False when full or the receiver is gone.
  bool try_send(T value) const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    if (state_->capacity > 0 && state_->queue.size() >= state_->capacity) return false;
    state_->queue.push_back(std::move(value));
    state_->readable.notify_one();
    return true;
  }

  // True while the receiver exists.
  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  // The state is let go after the lock: when this was its last owner, the mutex dies with it.
  void detach() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->readable.notify_all();
    }
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end; there is exactly one.
template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Takes the next message without waiting: Value, Empty, or Closed (no senders left).
  RecvStatus try_recv(T& out) {
    if (!state_) return RecvStatus::Closed;
    std::lock_guard lock(state_->mutex);
    return take(out);
  }

  // Waits for the next message; nullopt once the queue is empty and every sender is gone.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    T out;
    if (take(out) != RecvStatus::Value) return std::nullopt;
    return out;
  }

  // Waits at most `timeout`: Value, Closed or TimedOut.
  RecvStatus recv_for(T& out, std::chrono::nanoseconds timeout) {
    if (!state_) return RecvStatus::Closed;
    std::unique_lock lock(state_->mutex);
    if (!state_->readable.wait_for(lock, timeout,
                                   [&] { return !state_->queue.empty() || state_->senders == 0; }))
      return RecvStatus::TimedOut;
    return take(out);
  }

 private:
  RecvStatus take(T& out) {
    if (state_->queue.empty()) return state_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
    out = std::move(state_->queue.front());
    state_->queue.pop_front();
    state_->writable.notify_one();
    return RecvStatus::Value;
  }
  // The messages still queued die after the lock is released: one may hold a sender of this
  // very channel, whose end takes the same lock.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      state_->writable.notify_all();
    }
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// An unbounded channel.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel holding at most `capacity` messages (1 for a hand-over slot).
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity == 0 ? 1 : capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

// One-shot reply: one message, sent once. The receiver sees Closed when the sender was
// dropped without sending.
template <typename T>
class OneshotSender;
template <typename T>
class OneshotReceiver;

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot();

template <typename T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&& other) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      drop();
      sender_ = std::move(other.sender_);
    }
    return *this;
  }
  ~OneshotSender() = default;

  // Sends the reply; false when the receiver is gone or a reply was already sent.
  bool send(T value) {
    if (!sender_) return false;
    const bool sent = sender_->try_send(std::move(value));
    sender_.reset();
    return sent;
  }
  // True while a reply can still be sent and someone waits for it.
  bool open() const { return sender_ && sender_->receiver_alive(); }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot<T>();
  void drop() { sender_.reset(); }
  std::unique_ptr<Sender<T>> sender_;
};

template <typename T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  RecvStatus try_recv(T& out) { return receiver_.try_recv(out); }
  RecvStatus recv_for(T& out, std::chrono::nanoseconds timeout) { return receiver_.recv_for(out, timeout); }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot<T>();
  Receiver<T> receiver_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto [tx, rx] = make_bounded_channel<T>(1);
  OneshotSender<T> sender;
  sender.sender_ = std::make_unique<Sender<T>>(std::move(tx));
  OneshotReceiver<T> receiver;
  receiver.receiver_ = std::move(rx);
  return {std::move(sender), std::move(receiver)};
}

}  // namespace tvl

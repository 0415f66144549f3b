/*
 * Serves each added UsbBoard as a usbfs device node inside a umockdev test bed. A Device attaches
 * an ioctl handler to its node, writes the node's sysfs record and answers libusb's usbfs ioctls
 * by calling into the board. Control and bulk OUT URBs complete during SUBMITURB, while bulk IN
 * URBs wait in waitingIn_ until the board's in-ready callback or a later submit finds data. A
 * finished URB goes to its client's held reap if there is one, or else is queued per client in
 * reapable_, all under one mutex shared by the ioctl thread and the board's callback. UsbTestbed
 * owns the test bed and clears its Devices before the test bed is released.
 */
#include "usb_testbed.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

#include "log.h"

namespace rxsim {
namespace {

// Every node sits on this one bus, which appears in the node path, the sysfs path and the BUSNUM
// and busnum fields.
constexpr unsigned kBus = 1;
// libusb polls a usbfs descriptor for "URB ready", which the kernel signals.
// A test bed's node is a plain file that always polls ready, so a "nothing
// to reap" answer is held back this long (or until a URB completes) to keep
// the client's event loop from spinning.
constexpr guint kReapHoldMs = 2;
// A control URB's buffer starts with the 8-byte setup packet, and any data stage follows it.
constexpr std::size_t kSetupSize = 8;

// Both numbers are zero-padded to three digits, so device 2 gives /dev/bus/usb/001/002.
std::string DeviceNode(unsigned deviceNumber) {
  char text[32];
  std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u", kBus, deviceNumber);
  return text;
}

// Writes each byte as two uppercase hex digits, high nibble first, with no separator: {0x12, 0xAB}
// gives "12AB" and an empty vector gives "". The descriptors line of the device record takes this
// form.
std::string HexText(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

// Treats the resolved argument bytes as the client's usbdevfs_urb, so the caller must have
// resolved at least sizeof(usbdevfs_urb) bytes.
usbdevfs_urb* UrbOf(UMockdevIoctlData* data) { return reinterpret_cast<usbdevfs_urb*>(data->data); }

}  // namespace

// Holds the only reference to the umockdev test bed, which is dropped when UsbTestbed is
// destroyed, after its Devices are gone.
struct UsbTestbed::GlibState {
  UMockdevTestbed* testbed = nullptr;
  ~GlibState() {
    if (testbed) g_object_unref(testbed);
  }
};

// The usbfs of one device node. URBs belong to the client (open descriptor)
// that submitted them and are reaped by it in completion order.
class UsbTestbed::Device {
 public:
  // port counts from 1, so the first board becomes device 2. Throws std::runtime_error if umockdev
  // refuses either the ioctl handler or the device record.
  Device(UMockdevTestbed* testbed, UsbBoard& board, unsigned port) : board_(board) {
    const unsigned deviceNumber = port + 1;  // 1 is the root hub's
    node_ = DeviceNode(deviceNumber);
    handler_ = umockdev_ioctl_base_new();
    // this is passed as the signal's user data, so the destructor disconnects the handler before
    // the Device goes away.
    signal_ = g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&Device::OnIoctl), this);
    GError* error = nullptr;
    // The handler goes first, so that the node answers as soon as it appears.
    if (!umockdev_testbed_attach_ioctl(testbed, node_.c_str(), handler_, &error)) {
      // error may still be null on failure, hence the fallback text, and g_clear_error frees it
      // before the throw.
      std::string why = error ? error->message : "unknown error";
      g_clear_error(&error);
      throw std::runtime_error("cannot serve " + node_ + ": " + why);
    }
    const UsbIdentity& id = board.identity();
    // The umockdev record: P is the sysfs path, N the node, E the udev properties, A the sysfs
    // attributes (the escaped \n ends each value with a newline) and H the binary descriptors in
    // hex. The speed is 480 or 12 depending on highSpeed.
    char description[4096];
    std::snprintf(description, sizeof description,
                  "P: /devices/pci0000:00/0000:00:14.0/usb%u/%u-%u\n"
                  "N: bus/usb/%03u/%03u\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                  "E: BUSNUM=%03u\nE: DEVNUM=%03u\nE: DEVNAME=/dev/bus/usb/%03u/%03u\n"
                  "E: PRODUCT=%x/%x/%x\n"
                  "A: busnum=%u\\n\nA: devnum=%u\\n\nA: speed=%s\\n\nA: bConfigurationValue=1\\n\n"
                  "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: bcdDevice=%04x\\n\nA: serial=%s\\n\n"
                  "H: descriptors=%s\n",
                  kBus, kBus, port, kBus, deviceNumber, kBus, deviceNumber, kBus, deviceNumber, id.vendorId,
                  id.productId, id.release, kBus, deviceNumber, id.highSpeed ? "480" : "12", id.vendorId,
                  id.productId, id.release, id.serial.c_str(), HexText(BuildDescriptors(id)).c_str());
    if (!umockdev_testbed_add_from_string(testbed, description, &error)) {
      std::string why = error ? error->message : "unknown error";
      g_clear_error(&error);
      throw std::runtime_error("cannot add " + node_ + ": " + why);
    }
    // Open to everyone like a node with the udev rule, so that a program
    // run as another user reaches the board; closed for a board without it.
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    chmod((std::string(root) + node_).c_str(), id.accessDenied ? 0 : 0666);
    // The handler's endpoint for this node under the root's ioctl folder stays 0666 even for an
    // accessDenied board.
    chmod((std::string(root) + "/ioctl" + node_).c_str(), 0666);
    g_free(root);
    // Registered last, once the node exists, so that the board's in-ready signal serves waiting IN
    // URBs. The destructor clears it before doing anything else.
    board_.SetInReady([this] { ServeIn(); });
  }

  // Teardown runs in this order: stop board callbacks and ioctl signals, release every URB and
  // held reap under the lock, then wait on the worker context so that any handler call in flight
  // finishes first.
  ~Device() {
    board_.SetInReady(nullptr);
    g_signal_handler_disconnect(handler_, signal_);
    GMainContext* worker = nullptr;
    {
      std::lock_guard lock(mutex_);
      // Held reaps are dropped here without completing their clients. Release destroys any pending
      // hold timer, so OnReapHoldEnded cannot fire afterwards.
      for (auto& [client, held] : heldReaps_) Release(held);
      heldReaps_.clear();
      for (Urb& urb : waitingIn_) Release(urb);
      waitingIn_.clear();
      for (auto& [client, urbs] : reapable_)
        for (Urb& urb : urbs) Release(urb);
      reapable_.clear();
      // Moved out under the lock so that the context reference is dropped exactly once, below.
      worker = worker_;
      worker_ = nullptr;
    }
    if (worker) {
      // A handler call already under way on the worker thread ends before
      // this one runs: afterwards nothing reaches this object.
      std::promise<void> drained;
      g_main_context_invoke(
          worker,
          [](gpointer promise) -> gboolean {
            static_cast<std::promise<void>*>(promise)->set_value();
            return G_SOURCE_REMOVE;
          },
          &drained);
      // The wait is limited to two seconds, and destruction continues whether or not the worker
      // ran the callback.
      drained.get_future().wait_for(std::chrono::seconds(2));
      g_main_context_unref(worker);
    }
    g_object_unref(handler_);
  }

 private:
  // A submitted URB. Both pointers hold references, which Release drops once the URB is handed to
  // a reap, refused or discarded at teardown.
  struct Urb {
    UMockdevIoctlClient* client = nullptr;  // referenced
    UMockdevIoctlData* data = nullptr;      // referenced; the URB with its buffer resolved
  };
  // A reap that found nothing ready. The client's ioctl stays uncompleted until a URB finishes or,
  // for the no-delay form, until the timer fires.
  struct HeldReap {
    UMockdevIoctlClient* client = nullptr;  // referenced
    UMockdevIoctlData* slot = nullptr;      // where the URB's address goes
    GSource* timer = nullptr;
  };

  static void Release(Urb& urb) {
    umockdev_ioctl_data_unref(urb.data);
    g_object_unref(urb.client);
  }
  // Destroying the timer source also frees its HoldTimer through the destroy notify set in Reap.
  static void Release(HeldReap& held) {
    if (held.timer) {
      g_source_destroy(held.timer);
      g_source_unref(held.timer);
    }
    umockdev_ioctl_data_unref(held.slot);
    g_object_unref(held.client);
  }

  // Trampoline for the handle-ioctl signal. HandleIoctl always returns true, so every request is
  // answered here, and unknown requests get ENOTTY.
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<Device*>(self)->HandleIoctl(client) ? TRUE : FALSE;
  }

  // The first call records the default main context of the calling thread. The destructor waits on
  // that context, and Reap's hold timers run on it.
  bool HandleIoctl(UMockdevIoctlClient* client) {
    {
      std::lock_guard lock(mutex_);
      if (!worker_) worker_ = g_main_context_ref_thread_default();
    }
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        // Writes the capability mask into the client's 4-byte argument through a resolved view and
        // then drops the view.
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(argument, 0, sizeof(guint32), nullptr);
        *reinterpret_cast<guint32*>(caps->data) = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        umockdev_ioctl_data_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
      }
      case USBDEVFS_CONNECTINFO: {
        UMockdevIoctlData* info = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_connectinfo), nullptr);
        auto* connect = reinterpret_cast<usbdevfs_connectinfo*>(info->data);
        // devnum is left at 0, and slow is set only for a full-speed board, matching the 12 or 480
        // speed attribute.
        connect->devnum = 0;
        connect->slow = board_.identity().highSpeed ? 0 : 1;
        umockdev_ioctl_data_unref(info);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
      }
      // Interface, configuration and endpoint state are not modelled here, so these requests
      // succeed with no effect.
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM:
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_SETCONFIGURATION:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
      case USBDEVFS_RESET:
        // The board resets itself, and the URB queues here are left as they are.
        board_.Reset();
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
      case USBDEVFS_GETDRIVER:
      case USBDEVFS_IOCTL:
        umockdev_ioctl_client_complete(client, -1, ENODATA);  // no kernel driver is bound
        return true;
      // Submit, Reap and Discard complete the ioctl themselves, though a reap may be held and
      // completed later.
      case USBDEVFS_SUBMITURB:
        Submit(client, argument);
        return true;
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY:
        Reap(client, argument, request == USBDEVFS_REAPURBNDELAY);
        return true;
      case USBDEVFS_DISCARDURB:
        Discard(client, argument);
        return true;
      default:
        LogVerbose("usb " + node_ + ": unhandled ioctl " + std::to_string(request));
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
  }

  // Control URBs run at once through board_.Control and bulk OUT URBs through BulkOut, and both
  // complete immediately. A bulk IN URB waits in waitingIn_. On each path the submit ioctl is
  // completed before the URB is queued for reaping.
  void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), nullptr);
    usbdevfs_urb* urb = UrbOf(data);
    // Resolving the buffer field points urb->buffer at a local view of the client's buffer, so
    // writes through bytes reach the client. The URB's data keeps that view alive after this
    // unref.
    if (urb->buffer_length > 0) {
      UMockdevIoctlData* buffer =
          umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
      umockdev_ioctl_data_unref(buffer);  // the URB keeps it
    }
    auto* bytes = static_cast<std::uint8_t*>(urb->buffer);
    const std::size_t length = urb->buffer_length > 0 ? static_cast<std::size_t>(urb->buffer_length) : 0;
    // The entry takes a client reference, and every path below either Releases it or passes it to
    // Completed.
    Urb entry{static_cast<UMockdevIoctlClient*>(g_object_ref(client)), data};

    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
      // A control URB too short to hold a setup packet is refused with EINVAL and its references
      // are dropped.
      if (length < kSetupSize) {
        Release(entry);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
      }
      const SetupPacket setup = DecodeSetup(std::span<const std::uint8_t, 8>(bytes, 8));
      const bool in = (setup.requestType & 0x80) != 0;
      // The data stage is capped by both wLength and the room after the setup packet: wLength 64
      // with a 40-byte buffer gives 32.
      const std::size_t dataLength = std::min<std::size_t>(setup.length, length - kSetupSize);
      // OUT requests pass the data stage to the board, and IN requests pass an empty span and get
      // the answer back. No answer is a stall: the URB's status becomes -EPIPE while the submit
      // ioctl itself still succeeds.
      auto answer = board_.Control(setup, in ? std::span<const std::uint8_t>() : std::span(bytes + kSetupSize, dataLength));
      urb->status = answer ? 0 : -EPIPE;
      urb->actual_length = 0;
      if (answer && in) {
        // An IN answer longer than the data stage is cut to fit, and a shorter one sets
        // actual_length to its own size.
        const std::size_t n = std::min(answer->size(), dataLength);
        std::memcpy(bytes + kSetupSize, answer->data(), n);
        urb->actual_length = static_cast<int>(n);
      } else if (answer) {
        urb->actual_length = static_cast<int>(dataLength);
      }
      umockdev_ioctl_client_complete(client, 0, 0);
      Completed(entry);
      return;
    }
    // Anything other than bulk, or a bulk URB to an endpoint the board lacks, fails the submit
    // with ENOENT.
    if (urb->type != USBDEVFS_URB_TYPE_BULK || !board_.IsEndpoint(urb->endpoint)) {
      Release(entry);
      umockdev_ioctl_client_complete(client, -1, ENOENT);
      return;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    // Bit 7 of the endpoint address marks IN. OUT data goes straight to the board and completes
    // with its full length.
    if ((urb->endpoint & 0x80) == 0) {
      board_.BulkOut(urb->endpoint, std::span<const std::uint8_t>(bytes, length));
      urb->status = 0;
      urb->actual_length = static_cast<int>(length);
      Completed(entry);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      waitingIn_.push_back(entry);
    }
    // Tried at once, so that data the board already holds fills the new URB without waiting for
    // the next in-ready call.
    ServeIn();
  }

  // Fills waiting IN URBs, oldest first, with what the board has ready.
  void ServeIn() {
    std::lock_guard lock(mutex_);
    // URBs of disconnected clients are dropped as they are met. A URB whose endpoint has nothing
    // ready is skipped, so a later URB on another endpoint can still be filled.
    for (auto it = waitingIn_.begin(); it != waitingIn_.end();) {
      if (!umockdev_ioctl_client_get_connected(it->client)) {
        Release(*it);
        it = waitingIn_.erase(it);
        continue;
      }
      usbdevfs_urb* urb = UrbOf(it->data);
      if (!board_.HasIn(urb->endpoint)) {
        ++it;
        continue;
      }
      // TakeIn is limited to buffer_length bytes, the size of the resolved buffer that the copy
      // writes into.
      std::vector<std::uint8_t> bytes = board_.TakeIn(urb->endpoint, static_cast<std::size_t>(urb->buffer_length));
      std::memcpy(urb->buffer, bytes.data(), bytes.size());
      urb->actual_length = static_cast<int>(bytes.size());
      urb->status = 0;
      CompletedLocked(*it);
      it = waitingIn_.erase(it);
    }
  }

  void Completed(const Urb& urb) {
    std::lock_guard lock(mutex_);
    CompletedLocked(urb);
  }

  // Hands a finished URB to its client's held reap, or queues it.
  void CompletedLocked(const Urb& urb) {
    auto held = heldReaps_.find(urb.client);
    if (held != heldReaps_.end()) {
      HandOver(held->second, urb);
      heldReaps_.erase(held);
      return;
    }
    // The per-client deque keeps completion order, so reaps return URBs in the order they
    // finished.
    reapable_[urb.client].push_back(urb);
  }

  // set_ptr writes the client-side address of the URB into the reap's pointer argument. The reap
  // ioctl then succeeds, and the references of both the URB and the reap are dropped.
  static void HandOver(HeldReap& held, const Urb& urb) {
    umockdev_ioctl_data_set_ptr(held.slot, 0, urb.data);
    umockdev_ioctl_client_complete(held.client, 0, 0);
    // Copied because Release takes a non-const reference.
    Urb done = urb;
    Release(done);
    Release(held);
  }

  // Answers at once if this client has a finished URB. Otherwise the reap is held: the blocking
  // form until the next completion, and the no-delay form also until kReapHoldMs passes, when it
  // fails with EAGAIN.
  void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument, bool noDelay) {
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(argument, 0, sizeof(gpointer), nullptr);
    std::lock_guard lock(mutex_);
    // The held entry takes its own client reference, which HandOver, OnReapHoldEnded or the
    // destructor later drops along with slot.
    HeldReap held{static_cast<UMockdevIoctlClient*>(g_object_ref(client)), slot, nullptr};
    auto ready = reapable_.find(client);
    if (ready != reapable_.end() && !ready->second.empty()) {
      Urb urb = ready->second.front();
      ready->second.pop_front();
      HandOver(held, urb);
      return;
    }
    if (noDelay) {
      held.timer = g_timeout_source_new(kReapHoldMs);
      g_source_set_callback(held.timer, &Device::OnReapHoldEnded, new HoldTimer{this, client}, [](gpointer p) {
        delete static_cast<HoldTimer*>(p);
      });
      // The timer runs on the calling thread's default context, which is the worker context
      // recorded in HandleIoctl.
      g_source_attach(held.timer, g_main_context_get_thread_default());
    }
    heldReaps_[client] = held;
  }

  // The destroy notify set in Reap deletes this when the timer source is destroyed or its callback
  // returns G_SOURCE_REMOVE.
  struct HoldTimer {
    Device* device;
    UMockdevIoctlClient* client;
  };

  // Fails the client's held reap with EAGAIN. If a completion already took that reap, the lookup
  // misses and nothing happens.
  static gboolean OnReapHoldEnded(gpointer data) {
    auto* timer = static_cast<HoldTimer*>(data);
    Device* self = timer->device;
    std::lock_guard lock(self->mutex_);
    auto held = self->heldReaps_.find(timer->client);
    if (held != self->heldReaps_.end()) {
      umockdev_ioctl_client_complete(held->second.client, -1, EAGAIN);
      Release(held->second);
      self->heldReaps_.erase(held);
    }
    return G_SOURCE_REMOVE;
  }

  // Cancels a bulk IN URB that is still waiting: it completes with -ENOENT and no data, and then
  // goes to the reap path like any finished URB. The argument's first word is the URB's address in
  // the client, matched against client_addr.
  void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    const gulong address = *reinterpret_cast<gulong*>(argument->data);
    std::lock_guard lock(mutex_);
    for (auto it = waitingIn_.begin(); it != waitingIn_.end(); ++it) {
      if (it->client != client || it->data->client_addr != address) continue;
      Urb urb = *it;
      waitingIn_.erase(it);
      UrbOf(urb.data)->status = -ENOENT;
      UrbOf(urb.data)->actual_length = 0;
      umockdev_ioctl_client_complete(client, 0, 0);
      CompletedLocked(urb);
      return;
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);  // already finished
  }

  UsbBoard& board_;
  std::string node_;
  UMockdevIoctlBase* handler_ = nullptr;
  gulong signal_ = 0;
  std::mutex mutex_;
  // The default main context of the thread that delivers ioctls, referenced on the first ioctl and
  // released by the destructor.
  GMainContext* worker_ = nullptr;
  // Bulk IN URBs not yet filled, oldest first, across all clients and endpoints.
  std::deque<Urb> waitingIn_;
  // Finished URBs per client, waiting for REAPURB.
  std::map<UMockdevIoctlClient*, std::deque<Urb>> reapable_;
  std::map<UMockdevIoctlClient*, HeldReap> heldReaps_;
};

// The test bed's root folder is kept as a copy and returned by folder().
UsbTestbed::UsbTestbed() : glib_(std::make_unique<GlibState>()) {
  glib_->testbed = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(glib_->testbed);
  folder_ = root;
  g_free(root);
  // Readable by everyone, so that a program run as another user (one
  // without access to a board) sees the same devices.
  chmod(folder_.c_str(), 0755);
}

// Devices are cleared first, so each one detaches its handler and releases its URBs while the test
// bed still exists.
UsbTestbed::~UsbTestbed() { devices_.clear(); }

void UsbTestbed::Add(UsbBoard& board) {
  // Ports count from 1 in the order boards are added.
  devices_.push_back(std::make_unique<Device>(glib_->testbed, board, static_cast<unsigned>(devices_.size() + 1)));
}

}  // namespace rxsim

// The container's device registration with the store (the promotion run).
#include "services/globalObject.h"
#include "services/serverConnect.h"
#include "services/services.h"
#include "web/mainView.h"

namespace corva {

// Gathers the push registration id (empty when the device info has no "regId"), the bundle version
// and the stored user name and member id, then passes them to the server connection's device
// registration.
void mainView::appPromotionRun() {
  deviceToken = GlobalObject::apiCommonBodyDeviceInfo().value("regId", "");
  appversion = Services::current().bundle.string("CFBundleVersion");
  GlobalObject* store = GlobalObject::sharedInstance();
  std::string userName = store->getShareDataForKey("EC_USER_NAME");
  std::string memberId = store->getShareDataForKey("EC_MEMBER_ID");
  // The connection is created on the first run only and reused by later runs.
  if (!connects) connects = std::make_shared<serverConnect>();
  connects->setDeviceInfosWithRegId(deviceToken, memberId, "Y", appversion, memberId, userName);
}

}  // namespace corva

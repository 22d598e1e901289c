#include "screens/chat/chat_registration.h"

#include "platform/platform_services.h"
#include "screens/chat/camera_capture_dialog.h"

void registerChatScreensAndServices()
{
#ifdef VEKARO_HAS_CAMERA
    platform::registerCameraCapture(std::make_unique<MultimediaCameraCapture>());
#endif
}

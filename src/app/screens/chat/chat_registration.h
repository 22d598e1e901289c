#pragma once

// Registers the chat's platform services of this host: the camera of "TOMAR
// FOTO" when the build has Qt Multimedia.
void registerChatScreensAndServices();

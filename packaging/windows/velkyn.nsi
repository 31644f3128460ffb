; The Windows installer: per user (no administrator rights), into %LOCALAPPDATA%\Programs\Velkyn, with a
; Start-menu entry and an entry in Settings > Apps to uninstall it. "/S" installs and uninstalls silently.
; scripts/windows.sh package runs makensis with VERSION, BIN (the folder of the executables), ICON and OUT.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkyn"

Name "Velkyn"
OutFile "${OUT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Velkyn"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Velkyn ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Velkyn"
VIAddVersionKey /LANG=1033 "FileDescription" "Velkyn installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "The Velkyn developers"
VIAddVersionKey /LANG=1033 "LegalCopyright" "The Velkyn developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Velkyn"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${BIN}\velkyn.exe"
  File "${BIN}\velkyn-cli.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Velkyn.lnk" "$INSTDIR\velkyn.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Velkyn"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Velkyn developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velkyn.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The player's data (%APPDATA%\velkyn) and add-ons stay: uninstalling the program is not a reason to
; lose the settings or the kept versions.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Velkyn.lnk"
  Delete "$INSTDIR\velkyn.exe"
  Delete "$INSTDIR\velkyn-cli.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

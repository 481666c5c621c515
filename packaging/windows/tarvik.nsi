; The Windows installer: a per-user installation (no administrator rights) of the updater, the
; Qt DLLs and plugins that the updater and the launcher use, the default theme and pictures and
; the deployment's site.json into %LOCALAPPDATA%\Programs\Tarvik. The launcher's own files come
; from the launcher post into the same folder, the first time the updater runs.
;   makensis -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> -DVERSION=<x.y.z> tarvik.nsi
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef STAGE
  !error "STAGE: the folder with the files to install"
!endif
!ifndef OUTFILE
  !define OUTFILE "tarvik-setup.exe"
!endif
!ifndef VERSION
  !define VERSION "0.0.0"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvik"

Name "Tarvik"
Caption "Установка Tarvik"
UninstallCaption "Удаление Tarvik"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tarvik"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Tarvik"
VIAddVersionKey "FileDescription" "Tarvik"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Tarvik developers"

LoadLanguageFile "${NSISDIR}\Contrib\Language files\Russian.nlf"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Tarvik"
  SetOutPath "$INSTDIR"
  File "${STAGE}\update.exe"
  File "${STAGE}\site.json"
  File "${STAGE}\*.dll"
  SetOutPath "$INSTDIR\platforms"
  File "${STAGE}\platforms\*.dll"
  SetOutPath "$INSTDIR\themes\default"
  File "${STAGE}\themes\default\style.qss"
  SetOutPath "$INSTDIR\icons"
  File "${STAGE}\icons\logo.png"
  File "${STAGE}\icons\hat.png"

  ; The shortcuts start the updater in the installation folder, where it finds site.json and
  ; keeps the launcher's files.
  SetOutPath "$INSTDIR"
  CreateDirectory "$SMPROGRAMS\Tarvik"
  CreateShortCut "$SMPROGRAMS\Tarvik\Tarvik.lnk" "$INSTDIR\update.exe" "" "$INSTDIR\update.exe" 0
  CreateShortCut "$DESKTOP\Tarvik.lnk" "$INSTDIR\update.exe" "" "$INSTDIR\update.exe" 0

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tarvik"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\update.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Tarvik\Tarvik.lnk"
  RMDir "$SMPROGRAMS\Tarvik"
  Delete "$DESKTOP\Tarvik.lnk"

  ; The programs: what this installer brought and what the updater fetched beside it (the
  ; launcher's files, the state files), with the player's sign-in.
  Delete "$INSTDIR\update.exe"
  Delete "$INSTDIR\tarvik-launcher.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\site.json"
  Delete "$INSTDIR\ver.xt"
  Delete "$INSTDIR\token.xt"
  Delete "$INSTDIR\trust.xt"
  Delete "$INSTDIR\config.json"
  Delete "$INSTDIR\*.tmp"
  Delete "$INSTDIR\*.lock"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\themes"
  RMDir /r "$INSTDIR\icons"
  RMDir /r "$INSTDIR\temp"

  ; The games, their worlds and settings only when the player says so (kept in a silent run).
  IfFileExists "$INSTDIR\minecraft\*.*" 0 minecraft_done
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Удалить также папку minecraft с установленными сборками, мирами и настройками игры?$\r$\n$INSTDIR\minecraft" \
      /SD IDNO IDNO minecraft_done
    RMDir /r "$INSTDIR\minecraft"
  minecraft_done:

  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

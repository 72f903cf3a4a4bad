; The Windows installer of Vantor Zozir: installs for the current user (no administrator
; needed) into %LOCALAPPDATA%\Programs\Vantor Zozir, with a Start menu entry and an
; uninstaller listed under Apps. makensis -DVERSION=... -DSTAGE=<folder> -DOUTFILE=<exe>
Unicode true
; 64-bit, as the programs are (and as a 64-bit-only wine runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
!include "MUI2.nsh"

Name "Vantor Zozir ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vantor Zozir"
InstallDirRegKey HKCU "Software\Vantor\VantorZozirInstall" "Folder"
BrandingText "Vantor Zozir ${VERSION}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VantorZozir"
!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\vantor-zozir.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Vantor Zozir"
    SetOutPath "$INSTDIR"
    File /r "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ; The program works on the folder it starts in: from the Start menu, the home folder.
    SetOutPath "$PROFILE"
    CreateShortcut "$SMPROGRAMS\Vantor Zozir.lnk" "$INSTDIR\vantor-zozir.exe"
    WriteRegStr HKCU "Software\Vantor\VantorZozirInstall" "Folder" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Vantor Zozir"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Vantor"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vantor-zozir.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The settings and the cache stay: they are the user's, in %LOCALAPPDATA%.
Section "Uninstall"
    Delete "$SMPROGRAMS\Vantor Zozir.lnk"
    RMDir /r "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "Software\Vantor\VantorZozirInstall"
SectionEnd

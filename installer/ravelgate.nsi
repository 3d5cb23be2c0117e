; The Windows installer: Ravelgate-Setup-<version>.exe (scripts/make-installer
; builds it). Everything goes to one folder, Program Files\Ravelgate in the
; 32-bit view; the three reference components are registered with the 32-bit
; regsvr32 and each registration is read back.
;
; makensis defines (scripts/make-installer gives them):
;   RG_VERSION        the project's version, 0.1
;   RG_VERSION_QUAD   the same in four numbers, 0.1.0.0
;   RG_FILES          the generated list of files (install and uninstall macros)
;   RG_POLICY_DEFINITIONS  the Group Policy templates' folder (admin/PolicyDefinitions)
;   RG_OUTFILE        the installer to write
;   RG_SIGN_COMMAND   optional: signs the uninstaller, %1 being its file
;
; Command line: /S (silent), /AUTOSTART=0|1, /D=FOLDER (last, unquoted, as
; NSIS wants it). The uninstaller keeps the user's settings; /REMOVESETTINGS
; (or the answer Yes when asked) removes them too.
;
; Starting the proxy at logon (the user's Run value): the interactive
; installer offers it, ticked, on its components page. A silent install
; leaves it off unless /AUTOSTART=1 says otherwise: silent installs are
; administrators' deployments, often run under an account of their own
; (SYSTEM, a deployment account) whose HKCU is not the user's, and a
; deployment should not change what runs at a user's logon unless it is
; asked to. An upgrade or repair keeps the choice the installed version
; has (the Run value there or not) unless /AUTOSTART= is given.

Unicode true
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ManifestSupportedOS all

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define RG_NAME "Ravelgate"
!define RG_PUBLISHER "Ravelgate"
!define RG_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ravelgate"
!define RG_PRODUCT_KEY "Software\Ravelgate"
; The user's own values, written by the settings store and the module.
!define RG_SETTINGS_KEY "Software\Ravelgate\Settings"
!define RG_PROXY_KEY "Software\Ravelgate\Proxy"
!define RG_RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The event source the module and the proxy write to, in the Application
; log; its messages are RavelEvents.dll's. Not redirected for 32-bit programs.
!define RG_EVENTLOG_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\Ravelgate"
; Error, warning and information (1 | 2 | 4).
!define RG_EVENT_TYPES 7
!define RG_RUN_VALUE "Ravelgate proxy"
!define RG_AUTOMODE_KEY "Software\Orvexa\Hexmoor Online\Customize\Options\AdvRavelgate"
!define RG_CLSID_SETTINGS "{939D50BC-F0C0-4CD3-9182-1DE522B25378}"
!define RG_CLSID_UI "{E3E653CB-B8AE-40D8-8B6B-D699909E18ED}"
!define RG_CLSID_DIALOG "{C5EEBA29-CE90-48FD-9E12-1B8B88053D76}"
; Installer exit codes beyond NSIS's own (1 cancelled, 2 aborted).
!define RG_EXIT_REGISTRATION 3
!define RG_EXIT_IN_USE 4
; NSIS's own code for an install that did not start (a bad option).
!define RG_EXIT_USAGE 2

Name "${RG_NAME} ${RG_VERSION}"
OutFile "${RG_OUTFILE}"
InstallDir "$PROGRAMFILES32\Ravelgate"
; An upgrade goes where the installed version is, unless /D= says otherwise.
InstallDirRegKey HKLM "${RG_PRODUCT_KEY}" "InstallDir"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${RG_NAME} ${RG_VERSION}"

VIProductVersion "${RG_VERSION_QUAD}"
VIAddVersionKey "ProductName" "${RG_NAME}"
VIAddVersionKey "CompanyName" "${RG_PUBLISHER}"
VIAddVersionKey "FileDescription" "${RG_NAME} installer"
VIAddVersionKey "FileVersion" "${RG_VERSION_QUAD}"
VIAddVersionKey "ProductVersion" "${RG_VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 Ravelgate"

!ifdef RG_SIGN_COMMAND
!uninstfinalize '${RG_SIGN_COMMAND}'
!endif

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var InUse
; The outermost folder this product's installs created (the install folder
; itself, or a parent /D= named that did not exist): the uninstaller
; removes up to it, never a folder that was there before.
Var CreatedFolder


Function un.onInit
    SetRegView 32
FunctionEnd

; Everything the product wrote for this user: the module's and the settings
; store's values, the proxy's key (client login, upstream credentials and
; whatever else it keeps there), the one-time AutoMode answer, and the
; proxy's files that are not mail (its settings file, its log). The outbox
; and the quarantine hold the user's mail: they are removed only when empty,
; and named in the log when they stay.
Function un.RemoveSettings
    DeleteRegKey HKCU "${RG_SETTINGS_KEY}"
    DeleteRegKey HKCU "${RG_PROXY_KEY}"
    DeleteRegKey /ifempty HKCU "${RG_PRODUCT_KEY}"
    DeleteRegValue HKLM "${RG_AUTOMODE_KEY}" "AutoMode"
    DeleteRegKey /ifempty HKLM "${RG_AUTOMODE_KEY}"
    ; Read back: a key that could not go is said, not passed over.
    ClearErrors
    EnumRegKey $R1 HKCU "${RG_PROXY_KEY}" 0
    ${IfNot} ${Errors}
        DetailPrint "Could not remove HKCU\${RG_PROXY_KEY}"
    ${EndIf}
    ClearErrors
    EnumRegKey $R1 HKCU "${RG_SETTINGS_KEY}" 0
    ${IfNot} ${Errors}
        DetailPrint "Could not remove HKCU\${RG_SETTINGS_KEY}"
    ${EndIf}

    StrCpy $R0 "$LOCALAPPDATA\Ravelgate"
    Delete "$R0\ravelproxy.ini"
    Delete "$R0\ravelproxy.log"
    RMDir "$R0\spool"
    RMDir "$R0\outbox"
    RMDir "$R0\quarantine"
    ${If} ${FileExists} "$R0\quarantine\*.*"
        DetailPrint "Kept the stopped messages in $R0\quarantine"
    ${EndIf}
    ${If} ${FileExists} "$R0\outbox\*.*"
        DetailPrint "Kept the messages in $R0\outbox"
    ${EndIf}
    RMDir "$R0"
    DetailPrint "Removed the user's settings"
FunctionEnd

; A DLL that a running host has loaded cannot be overwritten or deleted, but
; it can be renamed: the host keeps running on the old file, every program
; started from now on gets the new one, and the old file goes at the next
; restart. No restart is needed for the new version to be used, and a silent
; install never stops to ask.
Function MakeRoomFor
    Exch $0
    Push $1
    ${If} ${FileExists} "$0"
        ClearErrors
        Delete "$0"
        ${If} ${Errors}
            System::Call "kernel32::GetTickCount() i .r1"
            ClearErrors
            Rename "$0" "$0.$1.old"
            ${If} ${Errors}
                MessageBox MB_ICONSTOP|MB_OK "$0 is in use and cannot be replaced.$\r$\nClose the programs that use ${RG_NAME} and run the installer again." /SD IDOK
                SetErrorLevel ${RG_EXIT_IN_USE}
                Quit
            ${EndIf}
            ; MOVEFILE_DELAY_UNTIL_REBOOT
            System::Call "kernel32::MoveFileExW(w '$0.$1.old', p 0, i 4) i"
            DetailPrint "In use, moved aside until the next restart: $0"
            StrCpy $InUse 1
        ${EndIf}
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd

; Only our own names: /D= may name a folder that holds other files too.
!macro RG_INSTALL_FILE FOLDER NAME SOURCE
    SetOutPath "$INSTDIR${FOLDER}"
    ; Moved aside by an earlier upgrade whose restart has not come yet.
    Delete "$INSTDIR${FOLDER}\${NAME}.*.old"
    Push "$INSTDIR${FOLDER}\${NAME}"
    Call MakeRoomFor
    File "/oname=${NAME}" "${SOURCE}"
!macroend

!macro RG_UNINSTALL_FILE FOLDER NAME SOURCE
    Delete /REBOOTOK "$INSTDIR${FOLDER}\${NAME}"
    Delete /REBOOTOK "$INSTDIR${FOLDER}\${NAME}.*.old"
!macroend

; regsvr32's exit code alone is not trusted: the class must then name the
; file just installed.
!macro RG_REGISTER FILE CLSID
    ClearErrors
    ExecWait '"$SYSDIR\regsvr32.exe" /s "$INSTDIR\${FILE}"' $0
    ${If} ${Errors}
        StrCpy $0 "not started"
    ${EndIf}
    ReadRegStr $1 HKCR "CLSID\${CLSID}\InprocServer32" ""
    ${If} $0 != 0
    ${OrIf} $1 != "$INSTDIR\${FILE}"
        MessageBox MB_ICONSTOP|MB_OK "Registering ${FILE} failed (regsvr32: $0; registered file: '$1')." /SD IDOK
        DetailPrint "Registering ${FILE} failed (regsvr32: $0; registered file: '$1')"
        SetErrorLevel ${RG_EXIT_REGISTRATION}
        Quit
    ${EndIf}
    DetailPrint "Registered ${FILE}"
!macroend

!macro RG_UNREGISTER FILE CLSID
    ExecWait '"$SYSDIR\regsvr32.exe" /s /u "$INSTDIR\${FILE}"' $0
    ReadRegStr $1 HKCR "CLSID\${CLSID}\InprocServer32" ""
    ${If} $1 != ""
        DetailPrint "Unregistering ${FILE} left its class behind (regsvr32: $0); removed"
        DeleteRegKey HKCR "CLSID\${CLSID}"
    ${EndIf}
!macroend

!include "${RG_FILES}"

; The Group Policy templates, for administrators to copy into their policy
; store (C:\Windows\PolicyDefinitions or the domain's central store).
!define RG_POLICY_FOLDER "$INSTDIR\PolicyDefinitions"
!macro RG_INSTALL_POLICY_DEFINITIONS
    SetOutPath "${RG_POLICY_FOLDER}"
    File "${RG_POLICY_DEFINITIONS}\ravelgate.admx"
    SetOutPath "${RG_POLICY_FOLDER}\en-US"
    File "${RG_POLICY_DEFINITIONS}\en-US\ravelgate.adml"
!macroend

; Only our own files; a folder that holds others' templates stays.
!macro RG_UNINSTALL_POLICY_DEFINITIONS
    Delete "${RG_POLICY_FOLDER}\en-US\ravelgate.adml"
    RMDir "${RG_POLICY_FOLDER}\en-US"
    Delete "${RG_POLICY_FOLDER}\ravelgate.admx"
    RMDir "${RG_POLICY_FOLDER}"
!macroend

Section "-Install"
    SetRegView 32
    StrCpy $InUse 0

    ; Installed elsewhere before (an earlier /D=): that copy goes first, so
    ; that one folder holds the product and no class names a stale file.
    ReadRegStr $2 HKLM "${RG_PRODUCT_KEY}" "InstallDir"
    ${If} $2 != ""
    ${AndIf} $2 != $INSTDIR
    ${AndIf} ${FileExists} "$2\uninstall.exe"
        DetailPrint "Removing the copy in $2"
        ExecWait '"$2\uninstall.exe" /S _?=$2'
        Delete "$2\uninstall.exe"
        RMDir "$2"
    ${EndIf}

    ; Noted before any file goes in; an install over this one keeps what the
    ; first one noted.
    ReadRegStr $CreatedFolder HKLM "${RG_PRODUCT_KEY}" "CreatedFolder"
    ReadRegStr $3 HKLM "${RG_PRODUCT_KEY}" "InstallDir"
    ${If} $3 != $INSTDIR
    ${OrIf} $CreatedFolder == ""
        StrCpy $CreatedFolder ""
        StrCpy $3 $INSTDIR
        ${DoUntil} ${FileExists} "$3\*.*"
            StrCpy $CreatedFolder $3
            ${GetParent} $3 $3
            ${IfThen} $3 == "" ${|} ${ExitDo} ${|}
        ${Loop}
    ${EndIf}

    !insertmacro RG_INSTALL_FILES
    !insertmacro RG_INSTALL_POLICY_DEFINITIONS
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    WriteRegStr HKLM "${RG_PRODUCT_KEY}" "InstallDir" "$INSTDIR"
    WriteRegStr HKLM "${RG_PRODUCT_KEY}" "Version" "${RG_VERSION}"
    WriteRegStr HKLM "${RG_PRODUCT_KEY}" "CreatedFolder" $CreatedFolder

    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegStr HKLM "${RG_UNINSTALL_KEY}" "DisplayName" "${RG_NAME}"
    WriteRegStr HKLM "${RG_UNINSTALL_KEY}" "DisplayVersion" "${RG_VERSION}"
    WriteRegStr HKLM "${RG_UNINSTALL_KEY}" "Publisher" "${RG_PUBLISHER}"
    WriteRegDWORD HKLM "${RG_UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegStr HKLM "${RG_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${RG_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${RG_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${RG_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${RG_UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${RG_UNINSTALL_KEY}" "NoRepair" 1

    WriteRegExpandStr HKLM "${RG_EVENTLOG_KEY}" "EventMessageFile" "$INSTDIR\RavelEvents.dll"
    WriteRegDWORD HKLM "${RG_EVENTLOG_KEY}" "TypesSupported" ${RG_EVENT_TYPES}

    ; After the entry: an install that stops at a failed registration can
    ; still be removed from Add/Remove Programs.
    !insertmacro RG_REGISTER "RavelSettings.dll" "${RG_CLSID_SETTINGS}"
    !insertmacro RG_REGISTER "tessaran\Tessaran.DLL" "${RG_CLSID_UI}"
    !insertmacro RG_REGISTER "RavelDialog.dll" "${RG_CLSID_DIALOG}"

    ${If} $InUse == 1
        DetailPrint "Programs running now keep the version they loaded until they are restarted."
    ${EndIf}
SectionEnd

; Only a choice on the components page; the section after it acts on it.
Section "Start the proxy at logon" SecAutostart
SectionEnd

; For the user who installs; quoted, since the folder may hold spaces.
Section "-Logon"
    ${If} ${SectionIsSelected} ${SecAutostart}
        WriteRegStr HKCU "${RG_RUN_KEY}" "${RG_RUN_VALUE}" '"$INSTDIR\ravelproxy.exe"'
        DetailPrint "ravelproxy starts at logon"
    ${Else}
        DeleteRegValue HKCU "${RG_RUN_KEY}" "${RG_RUN_VALUE}"
    ${EndIf}
SectionEnd

; After the sections, whose indexes it uses.
Function .onInit
    SetRegView 32
    ; The installed version's choice, else the default for this kind of
    ; install (see the top of this file).
    ReadRegStr $0 HKLM "${RG_PRODUCT_KEY}" "InstallDir"
    ReadRegStr $1 HKCU "${RG_RUN_KEY}" "${RG_RUN_VALUE}"
    StrCpy $2 1
    ${If} $0 != ""
        ${IfThen} $1 == "" ${|} StrCpy $2 0 ${|}
    ${ElseIf} ${Silent}
        StrCpy $2 0
    ${EndIf}
    ${GetParameters} $3
    ClearErrors
    ${GetOptions} $3 "/AUTOSTART=" $4
    ${IfNot} ${Errors}
        ${If} $4 == "1"
            StrCpy $2 1
        ${ElseIf} $4 == "0"
            StrCpy $2 0
        ${Else}
            MessageBox MB_ICONSTOP|MB_OK "/AUTOSTART= takes 0 or 1, not '$4'." /SD IDOK
            SetErrorLevel ${RG_EXIT_USAGE}
            Quit
        ${EndIf}
    ${EndIf}
    ${If} $2 == 1
        !insertmacro SelectSection ${SecAutostart}
    ${Else}
        !insertmacro UnselectSection ${SecAutostart}
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetRegView 32
    !insertmacro RG_UNREGISTER "RavelDialog.dll" "${RG_CLSID_DIALOG}"
    !insertmacro RG_UNREGISTER "tessaran\Tessaran.DLL" "${RG_CLSID_UI}"
    !insertmacro RG_UNREGISTER "RavelSettings.dll" "${RG_CLSID_SETTINGS}"

    !insertmacro RG_UNINSTALL_FILES
    !insertmacro RG_UNINSTALL_POLICY_DEFINITIONS
    Delete "$INSTDIR\uninstall.exe"
    RMDir /REBOOTOK "$INSTDIR\tessaran"
    RMDir /REBOOTOK "$INSTDIR"
    ; The parents the install created, if nothing else came into them; after
    ; the folder itself when a running host holds files in it.
    ReadRegStr $2 HKLM "${RG_PRODUCT_KEY}" "CreatedFolder"
    StrLen $3 $2
    StrCpy $4 $INSTDIR
    ${If} $3 > 0
        ${Do}
            StrLen $5 $4
            ${IfThen} $5 <= $3 ${|} ${ExitDo} ${|}
            ${GetParent} $4 $4
            RMDir /REBOOTOK $4
        ${Loop}
    ${EndIf}

    ; The program is gone: nothing is to start it at logon.
    DeleteRegValue HKCU "${RG_RUN_KEY}" "${RG_RUN_VALUE}"

    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/REMOVESETTINGS" $1
    ${If} ${Errors}
        MessageBox MB_YESNO|MB_ICONQUESTION "Remove your ${RG_NAME} settings too?$\r$\nThe mail the proxy kept (its quarantine and outbox in $LOCALAPPDATA\Ravelgate) stays." /SD IDNO IDYES remove_settings
        Goto settings_done
    ${EndIf}
remove_settings:
    Call un.RemoveSettings
settings_done:

    ; The events written so far stay in the log; without the source their
    ; texts cannot be shown, as with any removed program's.
    DeleteRegKey HKLM "${RG_EVENTLOG_KEY}"

    ; Last: until it goes, Add/Remove Programs can run this again.
    DeleteRegKey HKLM "${RG_PRODUCT_KEY}"
    DeleteRegKey HKLM "${RG_UNINSTALL_KEY}"
SectionEnd

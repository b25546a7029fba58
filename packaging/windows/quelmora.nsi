; Quelmora's installer for Windows desks, built by scripts/windows.sh with Debian's makensis:
;   makensis -DSTAGE=<folder with the program> -DVERSION=<x.y.z> -DOUTFILE=<setup.exe> quelmora.nsi
;
; Per machine: the program in Program Files\Quelmora, the register in the folder datos beside it
; (the program looks for it there), which the desk's operators (the local group Quelmora) may
; change and nobody else outside the administrators may read. An existing register is never
; touched, by a newer install nor by the uninstaller. A task of the Task Scheduler makes the
; daily verified copy into ProgramData\Quelmora\copias.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh

!ifndef STAGE
    !error "STAGE (the folder with the program) must be defined"
!endif
!ifndef VERSION
    !error "VERSION must be defined"
!endif
!ifndef OUTFILE
    !error "OUTFILE must be defined"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelmora"
!define OPERATORS "Quelmora"
!define TASK "Quelmora\Copia diaria"

Name "Quelmora"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quelmora"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "Quelmora ${VERSION}"

!define MUI_ICON "${STAGE}\quelmora.ico"
!define MUI_UNICON "${STAGE}\quelmora.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quelmora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir Quelmora"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Var Copies

; Runs a command line, logs its output, and leaves its exit code in $0.
!macro Run COMMAND
    nsExec::ExecToLog '${COMMAND}'
    Pop $0
!macroend

; A warning that does not stop the install; a silent install only logs it.
!macro Warn TEXT
    DetailPrint "${TEXT}"
    MessageBox MB_OK|MB_ICONEXCLAMATION "${TEXT}" /SD IDOK
!macroend

Function .onInit
    SetShellVarContext all
    SetRegView 64
FunctionEnd

Function un.onInit
    SetShellVarContext all
    SetRegView 64
FunctionEnd

Section "Quelmora"
    StrCpy $Copies "$APPDATA\Quelmora\copias"

    ; The program's files of an older version go first; datos is not one of them.
    RMDir /r "$INSTDIR\platforms"
    RMDir /r "$INSTDIR\styles"
    Delete "$INSTDIR\*.dll"
    SetOutPath "$INSTDIR"
    File /r /x datos "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\desinstalar.exe"

    ; The register only where none is: quelmora-init never touches an existing file.
    CreateDirectory "$INSTDIR\datos"
    !insertmacro Run '"$INSTDIR\quelmora-init.exe" "$INSTDIR\datos\pasajero.db"'
    ${If} $0 != 0
        MessageBox MB_OK|MB_ICONSTOP "No se pudo crear el registro vacío en $INSTDIR\datos\pasajero.db." /SD IDOK
        Abort
    ${EndIf}

    ; The operators' group, with the user who installs in it. Its members may change the
    ; register; besides them only the system and the administrators reach the folder.
    !insertmacro Run 'net localgroup "${OPERATORS}" /add /comment:"Operadores de Quelmora"'
    ReadEnvStr $1 USERNAME
    !insertmacro Run 'net localgroup "${OPERATORS}" "$1" /add'
    !insertmacro Run 'icacls "$INSTDIR\datos" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F "${OPERATORS}:(OI)(CI)M" /T'
    ${If} $0 != 0
        !insertmacro Warn "No se pudieron fijar los permisos de $INSTDIR\datos (icacls terminó con $0). Revíselos antes de usar el programa."
    ${EndIf}

    ; The daily copies: written by the system's task, readable by the operators.
    CreateDirectory "$Copies"
    !insertmacro Run 'icacls "$APPDATA\Quelmora" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F "${OPERATORS}:(OI)(CI)RX" /T'
    ${If} $0 != 0
        !insertmacro Warn "No se pudieron fijar los permisos de $Copies (icacls terminó con $0)."
    ${EndIf}
    Call WriteTask
    !insertmacro Run 'schtasks /Create /TN "${TASK}" /XML "$APPDATA\Quelmora\copia-diaria.xml" /F'
    ${If} $0 != 0
        !insertmacro Warn "No se pudo programar la copia diaria (schtasks terminó con $0)."
    ${EndIf}

    CreateShortCut "$SMPROGRAMS\Quelmora.lnk" "$INSTDIR\quelmora.exe" "" "$INSTDIR\quelmora.exe" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quelmora"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quelmora.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    DetailPrint "Registro de pasajeros: $INSTDIR\datos\pasajero.db"
    DetailPrint "Copias diarias: $Copies"
SectionEnd

; The task as XML (UTF-16, as schtasks wants it): daily at 13:30 as the system account, made up
; at the next start when the computer was off at that hour. It stays beside the copies, so the
; task can be made again by hand with schtasks /Create /XML.
Function WriteTask
    FileOpen $2 "$APPDATA\Quelmora\copia-diaria.xml" w
    FileWriteWord $2 0xFEFF
    FileWriteUTF16LE $2 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
    FileWriteUTF16LE $2 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
    FileWriteUTF16LE $2 '<RegistrationInfo><Description>Copia diaria verificada del registro de Quelmora</Description></RegistrationInfo>$\r$\n'
    FileWriteUTF16LE $2 '<Triggers><CalendarTrigger><StartBoundary>2020-01-01T13:30:00</StartBoundary><Enabled>true</Enabled>'
    FileWriteUTF16LE $2 '<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger></Triggers>$\r$\n'
    FileWriteUTF16LE $2 '<Principals><Principal id="Author"><UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel></Principal></Principals>$\r$\n'
    FileWriteUTF16LE $2 '<Settings><StartWhenAvailable>true</StartWhenAvailable><DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>'
    FileWriteUTF16LE $2 '<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><ExecutionTimeLimit>PT2H</ExecutionTimeLimit><Enabled>true</Enabled></Settings>$\r$\n'
    FileWriteUTF16LE $2 '<Actions Context="Author"><Exec><Command>"$INSTDIR\quelmora-backup.exe"</Command>'
    FileWriteUTF16LE $2 '<Arguments>"$INSTDIR\datos\pasajero.db" "$Copies"</Arguments></Exec></Actions>$\r$\n'
    FileWriteUTF16LE $2 '</Task>$\r$\n'
    FileClose $2
FunctionEnd

Section "Uninstall"
    !insertmacro Run 'schtasks /Delete /TN "${TASK}" /F'
    Delete "$APPDATA\Quelmora\copia-diaria.xml"
    Delete "$SMPROGRAMS\Quelmora.lnk"
    RMDir /r "$INSTDIR\platforms"
    RMDir /r "$INSTDIR\styles"
    Delete "$INSTDIR\*.dll"
    Delete "$INSTDIR\*.exe"
    Delete "$INSTDIR\quelmora.ico"
    Delete "$INSTDIR\LEEME.txt"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    StrCpy $Copies "$APPDATA\Quelmora\copias"
    DetailPrint "Se conservan el registro de pasajeros en $INSTDIR\datos y las copias en $Copies."
    MessageBox MB_OK|MB_ICONINFORMATION "Quelmora se ha desinstalado.$\r$\n$\r$\nSe conservan el registro de pasajeros en $INSTDIR\datos y las copias diarias en $Copies, y el grupo ${OPERATORS}. Bórrelos a mano cuando ya no se necesiten." /SD IDOK
SectionEnd

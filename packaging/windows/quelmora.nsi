; Quelmora's installer for Windows desks, built by scripts/windows.sh with Debian's makensis:
;   makensis -DSTAGE=<folder with the program> -DVERSION=<x.y.z> -DOUTFILE=<setup.exe> quelmora.nsi
;
; Per machine: the program in Program Files\Quelmora, the register in the folder datos beside it
; (the program looks for it there), which the desk's operators (the local group Quelmora) may
; change and nobody else outside the administrators may read. The register is either a file of
; this computer (datos\pasajero.db) or the agency's server (datos\pasajero.servidor, its
; connection string without a password), chosen on a page of the installer or, unattended, with
;   setup.exe /S /SERVIDOR="host=registro.agencia.lan dbname=quelmora sslmode=verify-full"
; An existing register of either kind is never touched, by a newer install nor by the
; uninstaller. On a desk with a file register, a task of the Task Scheduler makes the daily
; verified copy into ProgramData\Quelmora\copias; the server's copies are the server's business.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include nsDialogs.nsh
!include FileFunc.nsh
!include StrFunc.nsh
${StrStr}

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
Page custom RegisterPage RegisterPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Var Copies
Var Kind ; "archivo" or "servidor"
Var Server
Var RadioFile
Var RadioServer
Var ServerField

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
    StrCpy $Kind "archivo"
    Call ServerParameter
    ${If} $1 != ""
        StrCpy $Kind "servidor"
        StrCpy $Server $1
        Call CheckServer
        ${If} $R9 != ""
            MessageBox MB_OK|MB_ICONSTOP "$R9" /SD IDOK
            SetErrorLevel 2
            Quit
        ${EndIf}
    ${EndIf}
FunctionEnd

; $1: the connection string of /SERVIDOR=, the last parameter but /D=, or "" without one. It is
; taken whole rather than with GetOptions, which would cut it at a "/" of a path in it; the quotes
; around it are dropped, whether the whole parameter or only the value was quoted.
Function ServerParameter
    StrCpy $1 ""
    ${GetParameters} $0
    ${StrStr} $2 $0 "/SERVIDOR="
    ${If} $2 == ""
        Return
    ${EndIf}
    StrCpy $1 $2 "" 10
    ${StrStr} $3 $1 " /D="
    ${If} $3 != ""
        StrLen $4 $1
        StrLen $5 $3
        IntOp $4 $4 - $5
        StrCpy $1 $1 $4
    ${EndIf}
    StrCpy $3 $1 1
    ${If} $3 == '"'
        StrCpy $1 $1 "" 1
        ${StrStr} $3 $1 '"'
        StrLen $4 $1
        StrLen $5 $3
        IntOp $4 $4 - $5
        StrCpy $1 $1 $4
    ${Else}
        ; "/SERVIDOR=..." quoted whole: its closing quote ends the value.
        ${StrStr} $3 $1 '"'
        StrLen $4 $1
        StrLen $5 $3
        IntOp $4 $4 - $5
        StrCpy $1 $1 $4
    ${EndIf}
    ; Trailing blanks, which the command line may leave.
    ${Do}
        StrCpy $3 $1 1 -1
        ${If} $3 != " "
            ${Break}
        ${EndIf}
        StrCpy $1 $1 -1
    ${Loop}
FunctionEnd

; $R9: what is wrong with the connection string in $Server, or empty. A password must never sit
; in datos, which every user of the desk can read: it goes in each operator's own pgpass.conf.
Function CheckServer
    StrCpy $R9 ""
    ${If} $Server == ""
        StrCpy $R9 "Escriba la cadena de conexión del servidor de la agencia, por ejemplo:$\r$\nhost=registro.agencia.lan dbname=quelmora sslmode=verify-full"
        Return
    ${EndIf}
    ; StrStr compares without regard to case, as libpq's keywords are written either way.
    ${StrStr} $0 $Server "password"
    ${If} $0 == ""
        ; A URI's password: postgresql://usuario:clave@servidor/...
        ${StrStr} $0 $Server "://"
        ${If} $0 != ""
            StrCpy $1 $0 "" 3
            ${StrStr} $2 $1 "@"
            ${If} $2 != ""
                StrLen $3 $1
                StrLen $4 $2
                IntOp $3 $3 - $4
                StrCpy $1 $1 $3
                ${StrStr} $0 $1 ":"
            ${Else}
                StrCpy $0 ""
            ${EndIf}
        ${EndIf}
    ${EndIf}
    ${If} $0 != ""
        StrCpy $R9 "La cadena de conexión lleva una contraseña, y la carpeta datos la pueden leer todos los usuarios de este equipo. Quítela: cada operador guarda la suya en su propio %APPDATA%\postgresql\pgpass.conf (o usa un certificado de cliente)."
    ${EndIf}
FunctionEnd

Function HasRegister
    StrCpy $R8 ""
    ${If} ${FileExists} "$INSTDIR\datos\pasajero.db"
        StrCpy $R8 "$INSTDIR\datos\pasajero.db"
    ${ElseIf} ${FileExists} "$INSTDIR\datos\pasajero.servidor"
        StrCpy $R8 "$INSTDIR\datos\pasajero.servidor"
    ${EndIf}
FunctionEnd

; Where this desk keeps its register; not shown on a desk that already has one.
Function RegisterPage
    Call HasRegister
    ${If} $R8 != ""
        Abort
    ${EndIf}
    !insertmacro MUI_HEADER_TEXT "Registro de pasajeros" "Elija dónde guarda este puesto el registro de pasajeros."
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateRadioButton} 0 0 100% 12u "En este equipo (un solo puesto)"
    Pop $RadioFile
    ${NSD_CreateRadioButton} 0 16u 100% 12u "En el servidor de la agencia (varios puestos comparten el registro)"
    Pop $RadioServer
    ${NSD_CreateLabel} 12u 36u 288u 18u "Cadena de conexión del servidor, sin contraseña (se la da el administrador):"
    Pop $0
    ${NSD_CreateText} 12u 56u 288u 13u "$Server"
    Pop $ServerField
    ${NSD_CreateLabel} 12u 76u 288u 48u "Por ejemplo: host=registro.agencia.lan dbname=quelmora sslmode=verify-full$\r$\n$\r$\nCada operador guarda su contraseña en su propio %APPDATA%\postgresql\pgpass.conf, y el certificado de la agencia va en %APPDATA%\postgresql\root.crt."
    Pop $0
    ${NSD_OnClick} $RadioFile RegisterKindChanged
    ${NSD_OnClick} $RadioServer RegisterKindChanged
    ; The keys alone go through the page: the arrows pick the place, Tab reaches the field.
    ${If} $Kind == "servidor"
        ${NSD_Check} $RadioServer
        ${NSD_SetFocus} $RadioServer
    ${Else}
        ${NSD_Check} $RadioFile
        ${NSD_SetFocus} $RadioFile
        EnableWindow $ServerField 0
    ${EndIf}
    nsDialogs::Show
FunctionEnd

Function RegisterKindChanged
    Pop $0
    ${NSD_GetState} $RadioServer $0
    ${If} $0 == ${BST_CHECKED}
        EnableWindow $ServerField 1
    ${Else}
        EnableWindow $ServerField 0
    ${EndIf}
FunctionEnd

Function RegisterPageLeave
    ${NSD_GetState} $RadioServer $0
    ${If} $0 == ${BST_CHECKED}
        StrCpy $Kind "servidor"
        ${NSD_GetText} $ServerField $Server
        Call CheckServer
        ${If} $R9 != ""
            MessageBox MB_OK|MB_ICONEXCLAMATION "$R9"
            Abort
        ${EndIf}
    ${Else}
        StrCpy $Kind "archivo"
    ${EndIf}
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

    ; The register only where none is: a desk keeps whichever register it has, and quelmora-init
    ; never touches an existing file nor makes one beside a server's name.
    CreateDirectory "$INSTDIR\datos"
    Call HasRegister
    ${If} $R8 != ""
        DetailPrint "Se conserva el registro de este puesto: $R8"
    ${ElseIf} $Kind == "servidor"
        FileOpen $2 "$INSTDIR\datos\pasajero.servidor" w
        FileWrite $2 "# Registro de pasajeros en el servidor de la agencia. Sin clave: cada operador$\r$\n"
        FileWrite $2 "# guarda la suya en %APPDATA%\postgresql\pgpass.conf.$\r$\n"
        FileWrite $2 "$Server$\r$\n"
        FileClose $2
        DetailPrint "Registro de pasajeros en el servidor: $Server"
    ${EndIf}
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
    ${If} ${FileExists} "$INSTDIR\datos\pasajero.servidor"
        DetailPrint "El registro está en el servidor: las copias diarias las hace el servidor."
    ${Else}
        Call WriteTask
        !insertmacro Run 'schtasks /Create /TN "${TASK}" /XML "$APPDATA\Quelmora\copia-diaria.xml" /F'
        ${If} $0 != 0
            !insertmacro Warn "No se pudo programar la copia diaria (schtasks terminó con $0)."
        ${EndIf}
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
    Call HasRegister
    DetailPrint "Registro de pasajeros: $R8"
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
